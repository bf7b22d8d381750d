// WriteKmlDocument, steps 29 to 50: the XML declaration, the track placemark,
// the "Waypoints" folder with one placemark per point, and the closing tags.
#include "app/number_text.h"
#include "app/numbered_files.h"
#include "converter/task_converter.h"

namespace {

void WriteDocumentLine(const ByteString& text) { WriteLine(2, text, 0, 0, 1); }

// Both output loops run pointCursor = 1, 3, 5, ... while it does not exceed
// fieldIndex - 1, with the running value, end and step held in double precision.
template <typename Body>
void ForEachPoint(ConverterState& state, uint32_t headStep, Body body) {
  const double end = static_cast<double>(state.fieldIndex - 1.0f);
  const double step = 2.0;
  double running = 1.0;
  for (;;) {
    state.pointCursor = static_cast<float>(running);
    if (running > end) return;
    StepFrame(headStep);
    body();
    running = step + static_cast<double>(state.pointCursor);
  }
}

// Of each pair of fields the higher index comes first: entry pointCursor + 2,
// then entry pointCursor + 1. A lookup outside the table gives entry 0's text.
const ByteString& FirstValue(const ConverterState& state) {
  return state.NumberFields[FieldEntry(state.pointCursor + 2.0f)];
}
const ByteString& SecondValue(const ConverterState& state) {
  return state.NumberFields[FieldEntry(state.pointCursor + 1.0f)];
}

}  // namespace

void WriteKmlDocument(ConverterState& state) {
  const ByteString quote = CharString(34);
  state.lineBuffer = "<?xml version=" + quote + "1.0" + quote + " encoding=" + quote + "UTF-8" +
                     quote + "?>" + CharString(13);
  StepFrame(29);
  WriteDocumentLine(state.lineBuffer);
  StepFrame(30);

  state.lineBuffer = "<kml xmlns=" + quote + "http://www.opengis.net/kml/2.2" + quote +
                     "><Document><Placemark><LineString>" + CharString(13);
  StepFrame(32);
  WriteDocumentLine(state.lineBuffer);
  StepFrame(33);
  state.lineBuffer.clear();
  StepFrame(33);

  ForEachPoint(state, 35, [&state] {
    const ByteString& first = FirstValue(state);
    const ByteString& second = SecondValue(state);
    // Appending in place keeps the track's cost linear in its length.
    state.lineBuffer.append(first).append(",").append(second).append(",0 ");
    StepFrame(36);
  });

  WriteDocumentLine("<coordinates>" + state.lineBuffer + "</coordinates>" + CharString(13));
  StepFrame(39);

  state.lineBuffer =
      "<tessellate>1</tessellate></LineString><name>quelvarine XC task converter by "
      "Tamrovel</name></Placemark><Folder><name>Waypoints</name>";
  StepFrame(41);
  WriteDocumentLine(state.lineBuffer);
  StepFrame(42);

  ForEachPoint(state, 44, [&state] {
    state.waypointNumber = state.waypointNumber + 1.0f;
    StepFrame(45);
    state.lineBuffer = state.waypointPrefix + FirstValue(state) + "," + SecondValue(state) +
                       state.waypointMiddle + NumberText(state.waypointNumber) +
                       state.waypointSuffix;
    StepFrame(46);
    WriteDocumentLine(state.lineBuffer);
    StepFrame(47);
  });

  WriteDocumentLine("</Folder></Document></kml>");
  StepFrame(50);
}
