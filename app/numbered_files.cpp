#include "app/numbered_files.h"

#include <map>

#include "app/errors.h"
#include "app/posix_file.h"

namespace {

constexpr int kEndOfTextByte = 26;  // ends the input wherever it stands
// ReadByte's results besides a byte.
constexpr int32_t kNoByte = -1;      // the end of the file, or a byte 26
constexpr int32_t kReadFailed = -2;  // the error is recorded

struct FileEntry {
  int32_t fileNumber;
  int32_t mode;
  PosixHandle handle;
  bool readable;
  bool writable;
  int64_t position;  // of the next read or write; the system keeps none for us
  bool endMark;
};

// Bound numbers only; ordered, so that closing all goes from 1 upwards.
std::map<int32_t, FileEntry> files;

FileEntry* BoundEntry(int32_t fileNumber) {
  auto found = files.find(fileNumber);
  return found == files.end() ? nullptr : &found->second;
}

// Every seek of this service goes back to a byte it has just read, so the new
// position lies within the file and the size test that would clear endMark
// holds without asking the system: no call, which keeps a scan at three calls
// per byte.
void SeekFile(FileEntry& entry, int64_t position) {
  entry.position = position;
  entry.endMark = false;
}

int32_t ReadByte(FileEntry& entry) {
  PosixReadResult read = PosixReadByteAt(entry.handle, entry.position);
  if (read.error != 0) {
    RaiseError(read.error);
    return kReadFailed;
  }
  if (!read.gotByte) {
    entry.endMark = true;
    return kNoByte;
  }
  entry.position += 1;
  entry.endMark = false;
  if (read.byte != kEndOfTextByte) return read.byte;
  SeekFile(entry, entry.position - 1);  // stay before the 26: it is never passed
  entry.endMark = true;
  return kNoByte;
}

// Looks at the byte after the one just taken, so that endMark is set as soon
// as the last byte before the end or before a 26 has been taken.
void LookAhead(FileEntry& entry) {
  if (entry.endMark) return;
  if (ReadByte(entry) >= 0) SeekFile(entry, entry.position - 1);
}

// A failed write records its error; the line end is not written after it.
bool WriteAt(FileEntry& entry, const char* data, size_t count) {
  PosixWriteResult result = PosixWriteAt(entry.handle, entry.position, data, count);
  entry.position += result.written;
  if (result.error == 0) return true;
  RaiseError(result.error);
  return false;
}

// The first byte tells whether the file starts with a 26 and so reads as
// empty. A failed read leaves the file open at position 0.
void ReadFirstByte(FileEntry& entry) {
  if (PosixFileSize(entry.handle) == 0) return;
  PosixReadResult read = PosixReadByteAt(entry.handle, 0);
  if (read.error != 0) {
    RaiseError(read.error);
    return;
  }
  SeekFile(entry, 0);
  if (read.gotByte && read.byte == kEndOfTextByte) entry.endMark = true;
}

}  // namespace

void OpenFile(const ByteString& name, int32_t mode, int32_t /*access*/, int32_t /*lock*/,
              int32_t fileNumber, int32_t /*recordLength*/, int32_t /*recordLengthFlag*/) {
  if (pendingError != 0) return;
  if (fileNumber < 1) return RaiseError(52);
  if (BoundEntry(fileNumber) != nullptr) return RaiseError(55);
  bool input = mode == kModeInput;
  if (!input && mode != kModeOutput) return RaiseError(54);
  // Names go to the system as they are: the slash is this system's separator.
  PosixOpenResult opened = input ? PosixOpenInput(name.c_str()) : PosixOpenOutput(name.c_str());
  if (opened.error != 0) return RaiseError(opened.error);
  auto bound = files.try_emplace(fileNumber,
                                 FileEntry{fileNumber, mode, opened.handle, input, !input, 0, false});
  if (input) ReadFirstByte(bound.first->second);
}

int32_t IsEndOfFile(int32_t fileNumber) {
  const FileEntry* entry = BoundEntry(fileNumber);
  if (entry == nullptr) {
    RaiseError(52);
    return 0;
  }
  if (entry->readable) {
    // The size of this moment: another program may let the file grow.
    int64_t size = PosixFileSize(entry->handle);
    if (size >= 0 && entry->position >= size) return -1;
  }
  return entry->endMark ? -1 : 0;
}

ByteString ReadBytes(int32_t count, int32_t fileNumber, int32_t /*fromFile*/) {
  ByteString result;
  if (pendingError != 0) return result;
  FileEntry* entry = BoundEntry(fileNumber);
  if (entry == nullptr) {
    RaiseError(52);
    return result;
  }
  if (!entry->readable) {
    RaiseError(62);
    return result;
  }
  if (count < 0) {
    RaiseError(52);
    return result;
  }
  for (int32_t taken = 0; taken < count; ++taken) {
    int32_t byte = ReadByte(*entry);
    if (byte == kNoByte) RaiseError(62);
    if (byte < 0) break;
    result.push_back(static_cast<char>(byte));
    LookAhead(*entry);
  }
  return result;
}

void WriteLine(int32_t fileNumber, const ByteString& text, int32_t /*blankFlag*/,
               int32_t /*zoneFlag*/, int32_t lineEndFlag) {
  if (pendingError != 0) return;
  FileEntry* entry = BoundEntry(fileNumber);
  if (entry == nullptr) return RaiseError(52);
  if (!entry->writable) return RaiseError(54);
  if (!text.empty() && !WriteAt(*entry, text.data(), text.size())) return;
  if (lineEndFlag == 1) WriteAt(*entry, "\r\n", 2);
}

void CloseFile(int32_t fileNumber, int32_t numberGiven) {
  if (pendingError != 0) return;
  if (numberGiven == 0) {
    for (const auto& bound : files) PosixClose(bound.second.handle);
    files.clear();
    return;
  }
  FileEntry* entry = BoundEntry(fileNumber);
  if (entry == nullptr) return;
  PosixClose(entry->handle);
  files.erase(fileNumber);
}
