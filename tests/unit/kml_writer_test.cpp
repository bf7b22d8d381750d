// The KML document, byte for byte: the worked examples, the pairing of fields
// into points, lookups past entry 1000, and failing writes.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/test_support.h"

namespace {

using test_support::ErrorAtStep;
using test_support::FileBytes;
using test_support::kKmlFile;
using test_support::kTaskFile;
using test_support::Repeat;
using test_support::RunConverter;
using test_support::WriteFileBytes;

// The declaration and root lines end in "\r\r\n" and the title and closing lines in "\r\n"; the
// tests compare bytes, so these endings are part of what is expected.
constexpr char kDeclarationLine[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\r\n";
constexpr char kRootLine[] =
    "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><Placemark><LineString>\r\r\n";
// The title line follows the track's coordinates line and opens the Waypoints folder that holds
// one placemark line per point.
constexpr char kTitleLine[] =
    "<tessellate>1</tessellate></LineString><name>quelvarine XC task converter by "
    "Tamrovel</name></Placemark><Folder><name>Waypoints</name>\r\n";
constexpr char kClosingLine[] = "</Folder></Document></kml>\r\n";

// Counts '\n' bytes only, so a "\r\r\n" ending and a "\r\n" ending each count as one line.
size_t LineCount(const std::string& document) {
  return static_cast<size_t>(std::count(document.begin(), document.end(), '\n'));
}

using KmlDocument = test_support::ConverterRunTest<>;

// Fields 0 and 1 (1.5, 2.5) never appear; fields 2 and 3 pair into one point written field 3 first
// with a fixed 0: "4.5,3.5,0". That point is followed by a blank in the track and by nothing in
// the waypoint.
TEST_F(KmlDocument, WorkedExampleOne) {
  WriteFileBytes(kTaskFile, "1.5,2.5,3.5,4.5");
  test_support::RunResult run = RunConverter();
  EXPECT_TRUE(run.errors.empty());
  EXPECT_EQ(FileBytes(kKmlFile),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\r\n"
            "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><Placemark><LineString>\r\r\n"
            "<coordinates>4.5,3.5,0 </coordinates>\r\r\n"
            "<tessellate>1</tessellate></LineString><name>quelvarine XC task converter by "
            "Tamrovel</name></Placemark><Folder><name>Waypoints</name>\r\n"
            "<Placemark><Point><coordinates>4.5,3.5,0</coordinates></Point><name>KWF 1</name>"
            "</Placemark>\r\r\n"
            "</Folder></Document></kml>\r\n");
}

// The blanks and line breaks around the fields do not appear in the output; the pairs (46.5, 7.25)
// and (46.75, the last field) become KWF 1 and KWF 2 in file order.
TEST_F(KmlDocument, WorkedExampleTwo) {
  WriteFileBytes(kTaskFile, "12, 3,\r\n46.5, 7.25,\r\n46.75, -7.5\r\n");
  test_support::RunResult run = RunConverter();
  EXPECT_TRUE(run.errors.empty());
  EXPECT_EQ(FileBytes(kKmlFile),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\r\n"
            "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><Placemark><LineString>\r\r\n"
            "<coordinates>7.25,46.5,0 7.5,46.75,0 </coordinates>\r\r\n"
            "<tessellate>1</tessellate></LineString><name>quelvarine XC task converter by "
            "Tamrovel</name></Placemark><Folder><name>Waypoints</name>\r\n"
            "<Placemark><Point><coordinates>7.25,46.5,0</coordinates></Point><name>KWF 1</name>"
            "</Placemark>\r\r\n"
            "<Placemark><Point><coordinates>7.5,46.75,0</coordinates></Point><name>KWF 2</name>"
            "</Placemark>\r\r\n"
            "</Folder></Document></kml>\r\n");
}

// Fields 0 to 21 make 22 fields; after the first two, 20 remain, which pair into ten points. The
// names run KWF 1 to KWF 10, with no zero fill (KWF 10, not KWF 01).
TEST_F(KmlDocument, WaypointNamesCountWithoutZeroFill) {
  std::string task = "0";
  for (int field = 1; field <= 21; ++field) task += "," + std::to_string(field);
  WriteFileBytes(kTaskFile, task);
  RunConverter();
  std::string document = FileBytes(kKmlFile);
  std::vector<std::string> names;
  // Each search starts one byte past the previous match, so every waypoint name is collected once;
  // the title's name does not start with "KWF" and is skipped.
  for (size_t at = document.find("<name>KWF"); at != std::string::npos;
       at = document.find("<name>KWF", at + 1)) {
    // 6 is the length of "<name>", so begin points at the "K" of "KWF".
    size_t begin = at + 6;
    names.push_back(document.substr(begin, document.find("</name>", begin) - begin));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"KWF 1", "KWF 2", "KWF 3", "KWF 4", "KWF 5", "KWF 6",
                                             "KWF 7", "KWF 8", "KWF 9", "KWF 10"}));
}

// Only the track line and the waypoint lines differ between rows; the four fixed lines are added
// around them in the test.
struct WriterCase {
  const char* name;
  const char* task;
  const char* trackLine;
  const char* waypointLines;
};

void PrintTo(const WriterCase& c, std::ostream* out) { *out << c.name; }

// An odd number of fields after the first two leaves the last point with an empty field 3: in
// "7,8,9" field 2 is 9 and field 3 is missing, giving ",9,0". An empty file or a single comma
// gives no points and an empty coordinates element.
const WriterCase kWriterCases[] = {
    {"EmptyTaskFile", "", "<coordinates></coordinates>\r\r\n", ""},
    {"OneComma", ",", "<coordinates></coordinates>\r\r\n", ""},
    {"FieldIndexTwo", "7,8,9", "<coordinates>,9,0 </coordinates>\r\r\n",
     "<Placemark><Point><coordinates>,9,0</coordinates></Point><name>KWF 1</name></Placemark>\r\r\n"},
    {"EvenFieldIndex", "1.5,2.5,3.5,4.5,5.5", "<coordinates>4.5,3.5,0 ,5.5,0 </coordinates>\r\r\n",
     "<Placemark><Point><coordinates>4.5,3.5,0</coordinates></Point><name>KWF 1</name>"
     "</Placemark>\r\r\n"
     "<Placemark><Point><coordinates>,5.5,0</coordinates></Point><name>KWF 2</name>"
     "</Placemark>\r\r\n"},
    {"EmptyFields", "1,2,,,3,4", "<coordinates>,,0 4,3,0 </coordinates>\r\r\n",
     "<Placemark><Point><coordinates>,,0</coordinates></Point><name>KWF 1</name></Placemark>\r\r\n"
     "<Placemark><Point><coordinates>4,3,0</coordinates></Point><name>KWF 2</name>"
     "</Placemark>\r\r\n"},
    {"FirstTwoFieldsHidden", "999,888,1,2", "<coordinates>2,1,0 </coordinates>\r\r\n",
     "<Placemark><Point><coordinates>2,1,0</coordinates></Point><name>KWF 1</name></Placemark>\r\r\n"},
};

// ConverterRunTest takes its base class as a template argument, here the gtest parameter class, so
// the table rows get the same converter setup as KmlDocument.
class WriterTable : public test_support::ConverterRunTest<testing::TestWithParam<WriterCase>> {};

TEST_P(WriterTable, WritesDocument) {
  WriteFileBytes(kTaskFile, GetParam().task);
  test_support::RunResult run = RunConverter();
  EXPECT_TRUE(run.errors.empty());
  std::string document = FileBytes(kKmlFile);
  EXPECT_EQ(document, std::string(kDeclarationLine) + kRootLine + GetParam().trackLine +
                          kTitleLine + GetParam().waypointLines + kClosingLine);
  // Five fixed lines and one waypoint line per pair of fields.
  EXPECT_EQ(LineCount(document), 5 + static_cast<size_t>(ConverterVariables().fieldIndex) / 2);
}

INSTANTIATE_TEST_SUITE_P(Fields, WriterTable, testing::ValuesIn(kWriterCases),
                         test_support::CaseName());

// Entry 0 holds 42 and entry 1000 holds 5: a lookup past entry 1000 shows as 42.
std::string PastTableTask(int extraCommas) {
  // The task has 1001 fields plus one empty field per extra comma.
  return "42" + std::string(1000, ',') + "5" + std::string(extraCommas, ',');
}

// Waypoint lines for points whose two fields are both empty, numbered from KWF 1.
std::string EmptyWaypoints(int count) {
  std::string lines;
  for (int number = 1; number <= count; ++number) {
    lines += "<Placemark><Point><coordinates>,,0</coordinates></Point><name>KWF " +
             std::to_string(number) + "</name></Placemark>\r\r\n";
  }
  return lines;
}

// Fields 2 to 999 are empty and give 499 empty points; the pair of field 1000 (5) and the lookup
// past it (shown as 42) gives "42,5,0" as KWF 500. Error 9 comes once while the track is written
// (step 36) and once for the waypoints (step 46), each answered Yes.
TEST_F(KmlDocument, LastPassOfThousandFieldsReadsEntryZero) {
  WriteFileBytes(kTaskFile, PastTableTask(0));
  test_support::RunResult run = RunConverter({kIdYes, kIdYes});
  EXPECT_EQ(run.errors, (std::vector<ErrorAtStep>{{9, 36}, {9, 46}}));
  EXPECT_EQ(FileBytes(kKmlFile),
            std::string(kDeclarationLine) + kRootLine + "<coordinates>" + Repeat(",,0 ", 499) +
                "42,5,0 </coordinates>\r\r\n" + kTitleLine + EmptyWaypoints(499) +
                "<Placemark><Point><coordinates>42,5,0</coordinates></Point><name>KWF 500</name>"
                "</Placemark>\r\r\n" +
                kClosingLine);
}

// Two extra commas add one more point; both its values show as 42, so the document has 501
// waypoints, and error 9 is answered Yes twice during the track and twice during the waypoints.
TEST_F(KmlDocument, PassBeyondTableReadsEntryZeroTwice) {
  WriteFileBytes(kTaskFile, PastTableTask(2));
  test_support::RunResult run = RunConverter({kIdYes, kIdYes, kIdYes, kIdYes});
  EXPECT_EQ(run.errors, (std::vector<ErrorAtStep>{{9, 36}, {9, 36}, {9, 46}, {9, 46}}));
  std::string document = FileBytes(kKmlFile);
  EXPECT_EQ(LineCount(document), 5u + 501u);
  EXPECT_NE(document.find("42,5,0 42,42,0 </coordinates>\r\r\n"), std::string::npos);
  EXPECT_NE(document.find("<coordinates>42,42,0</coordinates></Point><name>KWF 501</name>"
                          "</Placemark>\r\r\n" +
                          std::string(kClosingLine)),
            std::string::npos);
}

// A No at the first error ends the run; the file keeps only the two lines written before the
// coordinates line.
TEST_F(KmlDocument, NoAtTrackPointKeepsFirstTwoLines) {
  WriteFileBytes(kTaskFile, PastTableTask(0));
  test_support::RunResult run = RunConverter({kIdNo});
  EXPECT_EQ(run.errors, (std::vector<ErrorAtStep>{{9, 36}}));
  EXPECT_EQ(FileBytes(kKmlFile), std::string(kDeclarationLine) + kRootLine);
}

// A No at the waypoint error keeps the full track, the title and the 499 waypoint lines already
// written, but not KWF 500 or the closing line.
TEST_F(KmlDocument, NoAtWaypointKeepsLinesSoFar) {
  WriteFileBytes(kTaskFile, PastTableTask(0));
  test_support::RunResult run = RunConverter({kIdYes, kIdNo});
  EXPECT_EQ(run.errors, (std::vector<ErrorAtStep>{{9, 36}, {9, 46}}));
  EXPECT_EQ(FileBytes(kKmlFile), std::string(kDeclarationLine) + kRootLine + "<coordinates>" +
                                     Repeat(",,0 ", 499) + "42,5,0 </coordinates>\r\r\n" +
                                     kTitleLine + EmptyWaypoints(499));
}

// Every writing step fails and is shown once; after the last Yes the run
// reaches its end by itself (no No was given).
std::vector<ErrorAtStep> WritingSteps(int error) {
  // The same six steps fail whatever the cause, so callers pass only the error number: 75 for a
  // full device, 52 for a folder or a read-only file.
  return {{error, 30}, {error, 33}, {error, 39}, {error, 42}, {error, 47}, {error, 50}};
}

TEST_F(KmlDocument, FullDiskFailsEveryWrite) {
  // /dev/full can be opened but fails every write for lack of space; the case is skipped where it
  // does not exist.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  WriteFileBytes(kTaskFile, "1.5,2.5,3.5,4.5");
  // With the link in place, opening the document succeeds, so unlike the folder case no open error
  // comes before the six failed writes.
  std::filesystem::create_symlink("/dev/full", kKmlFile);
  // One Yes for each failed write; the run then ends with a close request.
  test_support::RunResult run = RunConverter(std::vector<int>(6, kIdYes));
  EXPECT_EQ(run.errors, WritingSteps(75));
  EXPECT_TRUE(run.closeRequest);
}

TEST_F(KmlDocument, DocumentThatIsFolderFailsEveryWrite) {
  WriteFileBytes(kTaskFile, "1.5,2.5,3.5,4.5");
  // A folder at the document's path makes the open fail first (error 70 at step 4), then each of
  // the six writes fails with 52, so seven answers are needed.
  std::filesystem::create_directory(kKmlFile);
  test_support::RunResult run = RunConverter(std::vector<int>(7, kIdYes));
  std::vector<ErrorAtStep> expected = {{70, 4}};
  for (const ErrorAtStep& write : WritingSteps(52)) expected.push_back(write);
  EXPECT_EQ(run.errors, expected);
  EXPECT_TRUE(run.closeRequest);
}

// Root (or any holder of the override) writes read-only files, so the mode
// alone cannot refuse the document; the end-to-end tests run this case as an
// unprivileged user.
bool ModesAreEnforced(const char* probe) {
  // An empty file is made owner-read-only and then opened for appending; if that still opens, this
  // user ignores file modes.
  WriteFileBytes(probe, "");
  std::filesystem::permissions(probe, std::filesystem::perms::owner_read);
  return !std::ofstream(probe, std::ios::app).is_open();
}

TEST_F(KmlDocument, ReadOnlyDocumentKeepsContents) {
  if (!ModesAreEnforced("probe")) {
    GTEST_SKIP() << "file modes are not enforced for this user (root): a read-only document "
                    "cannot be refused here; the end-to-end tests cover it unprivileged";
  }
  WriteFileBytes(kTaskFile, "1.5,2.5,3.5,4.5");
  // The document must keep its former bytes, so the failed open neither truncates nor replaces it.
  WriteFileBytes(kKmlFile, "former contents\r\n");
  std::filesystem::permissions(kKmlFile, std::filesystem::perms::owner_read);
  test_support::RunResult run = RunConverter(std::vector<int>(7, kIdYes));
  std::vector<ErrorAtStep> expected = {{70, 4}};
  for (const ErrorAtStep& write : WritingSteps(52)) expected.push_back(write);
  EXPECT_EQ(run.errors, expected);
  EXPECT_TRUE(run.closeRequest);
  EXPECT_EQ(FileBytes(kKmlFile), "former contents\r\n");
}

}  // namespace
