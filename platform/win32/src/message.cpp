// Message texts: the system's error texts and the insertion of arguments
// into message texts (FormatMessage).
#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "pairs/pairs.h"
#include "win32/error.h"
#include "win32/format.h"
#include "win32/memory.h"

namespace orb::win32 {
namespace {

// The standard English texts, CR LF ended as the system keeps them.
constexpr PairEntry kErrorTexts[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough storage is available to process this command.\r\n"},
    {11, "An attempt was made to load a program with an incorrect format.\r\n"},
    {13, "The data is invalid.\r\n"},
    {14, "Not enough storage is available to complete this operation.\r\n"},
    {15, "The system cannot find the drive specified.\r\n"},
    {16, "The directory cannot be removed.\r\n"},
    {17, "The system cannot move the file to a different disk drive.\r\n"},
    {18, "There are no more files.\r\n"},
    {19, "The media is write protected.\r\n"},
    {21, "The device is not ready.\r\n"},
    {23, "Data error (cyclic redundancy check).\r\n"},
    {24, "The program issued a command but the command length is incorrect.\r\n"},
    {25, "The drive cannot locate a specific area or track on the disk.\r\n"},
    {29, "The system cannot write to the specified device.\r\n"},
    {30, "The system cannot read from the specified device.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {33, "The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {38, "Reached the end of the file.\r\n"},
    {39, "The disk is full.\r\n"},
    {50, "The request is not supported.\r\n"},
    {55, "The specified network resource or device is no longer available.\r\n"},
    {80, "The file exists.\r\n"},
    {82, "The directory or file cannot be created.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {109, "The pipe has been ended.\r\n"},
    {110, "The system cannot open the device or file specified.\r\n"},
    {111, "The file name is too long.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {120, "This function is not supported on this system.\r\n"},
    {121, "The semaphore timeout period has expired.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {126, "The specified module could not be found.\r\n"},
    {127, "The specified procedure could not be found.\r\n"},
    {131, "An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {145, "The directory is not empty.\r\n"},
    {160, "One or more arguments are not correct.\r\n"},
    {161, "The specified path is invalid.\r\n"},
    {170, "The requested resource is in use.\r\n"},
    {183, "Cannot create a file when that file already exists.\r\n"},
    {193, "%1 is not a valid Win32 application.\r\n"},
    {203, "The system could not find the environment option that was entered.\r\n"},
    {206, "The filename or extension is too long.\r\n"},
    {230, "The pipe state is invalid.\r\n"},
    {231, "All pipe instances are busy.\r\n"},
    {232, "The pipe is being closed.\r\n"},
    {233, "No process is on the other end of the pipe.\r\n"},
    {234, "More data is available.\r\n"},
    {259, "No more data is available.\r\n"},
    {267, "The directory name is invalid.\r\n"},
    {288, "Attempt to release mutex not owned by caller.\r\n"},
    {298, "Too many posts were made to a semaphore.\r\n"},
    {299, "Only part of a ReadProcessMemory or WriteProcessMemory request was completed.\r\n"},
    {317, "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {996, "Overlapped I/O event is not in a signaled state.\r\n"},
    {997, "Overlapped I/O operation is in progress.\r\n"},
    {998, "Invalid access to memory location.\r\n"},
    {1003, "Cannot complete this function.\r\n"},
    {1011, "The configuration registry key could not be opened.\r\n"},
    {1012, "The configuration registry key could not be read.\r\n"},
    {1013, "The configuration registry key could not be written.\r\n"},
    {1015, "The registry is corrupted. The structure of one of the files containing registry data is "
           "corrupted, or the system's memory image of the file is corrupted, or the file could not be "
           "recovered because the alternate copy or log was absent or corrupted.\r\n"},
    {1016, "An I/O operation initiated by the registry failed unrecoverably. The registry could not read "
           "in, or write out, or flush, one of the files that contain the system's image of the registry.\r\n"},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1052, "The requested control is not valid for this service.\r\n"},
    {1053, "The service did not respond to the start or control request in a timely fashion.\r\n"},
    {1054, "A thread could not be created for the service.\r\n"},
    {1055, "The service database is locked.\r\n"},
    {1056, "An instance of the service is already running.\r\n"},
    {1057, "The account name is invalid or does not exist, or the password is invalid for the account "
           "name specified.\r\n"},
    {1058, "The service cannot be started, either because it is disabled or because it has no enabled "
           "devices associated with it.\r\n"},
    {1060, "The specified service does not exist as an installed service.\r\n"},
    {1061, "The service cannot accept control messages at this time.\r\n"},
    {1062, "The service has not been started.\r\n"},
    {1063, "The service process could not connect to the service controller.\r\n"},
    {1064, "An exception occurred in the service when handling the control request.\r\n"},
    {1066, "The service has returned a service-specific error code.\r\n"},
    {1067, "The process terminated unexpectedly.\r\n"},
    {1072, "The specified service has been marked for deletion.\r\n"},
    {1073, "The specified service already exists.\r\n"},
    {1083, "The executable program that this service is configured to run in does not implement the "
           "service.\r\n"},
    {1115, "A system shutdown is in progress.\r\n"},
    {1223, "The operation was canceled by the user.\r\n"},
    {1400, "Invalid window handle.\r\n"},
    {1410, "Class already exists.\r\n"},
    {1411, "Class does not exist.\r\n"},
    {1460, "This operation returned because the timeout period expired.\r\n"},
    {1722, "The RPC server is unavailable.\r\n"},
    {1804, "The specified datatype is invalid.\r\n"},
    {1812, "The specified image file did not contain a resource section.\r\n"},
    {1813, "The specified resource type cannot be found in the image file.\r\n"},
    {1814, "The specified resource name cannot be found in the image file.\r\n"},
    PairTableEnd(),
};

// Gives the text of insertion `index` (1-based) formatted with the wsprintf
// conversion `spec` (without its '%'); false leaves the insertion as written.
using Inserter = std::function<bool(int index, const std::string& spec, std::string& out)>;

// Expands a message text: insertions and the %-escapes; with `flatten`, the
// text's own line breaks become blanks (hard %n breaks stay).
std::string Expand(std::string_view text, bool flatten, const Inserter& insert) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c != '%') {
      if (flatten && (c == '\r' || c == '\n')) {
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out.push_back(' ');
      } else {
        out.push_back(c);
      }
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) {
      out.push_back('%');
      break;
    }
    const char e = text[i + 1];
    if (e >= '1' && e <= '9') {
      std::size_t j = i + 1;
      int index = 0;
      while (j < text.size() && j < i + 3 && text[j] >= '0' && text[j] <= '9') index = index * 10 + (text[j++] - '0');
      std::string spec = "s";
      if (j < text.size() && text[j] == '!') {
        std::size_t close = text.find('!', j + 1);
        if (close != std::string_view::npos) {
          spec.assign(text.substr(j + 1, close - j - 1));
          j = close + 1;
        }
      }
      std::string piece;
      if (insert && insert(index, spec, piece)) {
        out += piece;
      } else {
        out.append(text.substr(i, j - i));
      }
      i = j;
      continue;
    }
    switch (e) {
      case '0':
        return out;
      case 'n':
        out += "\r\n";
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      default:  // %% %. %! "% " and any other: the character itself
        out.push_back(e);
        break;
    }
    i += 2;
  }
  return out;
}

// An insertion's conversion, taken apart: %[-#0][width][.precision][size]type.
struct InsertSpec {
  std::string flags;
  std::string width;      // digits, or empty
  std::string precision;  // "." and digits, or empty
  char type = 's';
};

// Reads the conversion between an insertion's '!'s. Only a conversion that
// inserts exactly one argument is taken: known flags, a width and precision
// within the field bound (no '*'), a size and one of the types c C d i u x X
// p s S, and nothing after it. Message texts come from stored tables, so
// anything else is refused and the insertion stays as written.
bool ParseInsertSpec(const std::string& spec, InsertSpec& out) {
  std::size_t i = 0;
  while (i < spec.size() && (spec[i] == '-' || spec[i] == '#' || spec[i] == '0')) out.flags.push_back(spec[i++]);
  auto digits = [&](std::string& into) {
    std::size_t value = 0;
    while (i < spec.size() && spec[i] >= '0' && spec[i] <= '9') {
      value = value * 10 + static_cast<std::size_t>(spec[i] - '0');
      if (value > kMaxFieldWidth) return false;
      into.push_back(spec[i++]);
    }
    return true;
  };
  if (!digits(out.width)) return false;
  if (i < spec.size() && spec[i] == '.') {
    out.precision.push_back(spec[i++]);
    if (!digits(out.precision)) return false;
  }
  const std::string_view rest = std::string_view(spec).substr(i);
  std::size_t size = 0;
  for (std::string_view prefix : {"I64", "ll", "h", "l"}) {
    if (rest.substr(0, prefix.size()) == prefix) {
      size = prefix.size();
      break;
    }
  }
  if (rest.size() != size + 1) return false;
  out.type = rest[size];
  return std::string_view("cCdiuxXpsS").find(out.type) != std::string_view::npos;
}

// Formats one pointer-sized argument with a conversion.
std::string FormatArgument(const std::string& spec, DWORD_PTR value) {
  const std::string format = "%" + spec;
  const char type = spec.empty() ? 's' : spec.back();
  const bool wide64 = spec.find("I64") != std::string::npos || spec.find("ll") != std::string::npos;
  switch (type) {
    case 's':
    case 'S':
    case 'p':
      return Format(format.c_str(), reinterpret_cast<const void*>(value));
    default:
      if (wide64) return Format(format.c_str(), static_cast<unsigned long long>(value));
      return Format(format.c_str(), static_cast<unsigned int>(value));
  }
}

}  // namespace

std::string InsertStrings(std::string_view text, const std::vector<std::string>& strings) {
  return Expand(text, false, [&](int index, const std::string& spec, std::string& out) {
    if (index < 1 || static_cast<std::size_t>(index) > strings.size()) return false;
    InsertSpec parsed;
    if (!ParseInsertSpec(spec, parsed)) return false;
    const std::string& s = strings[index - 1];
    if (parsed.type == 's' || parsed.type == 'S') {
      // The strings are narrow whatever size the conversion names.
      const std::string narrow = "%" + parsed.flags + parsed.width + parsed.precision + "hs";
      out = Format(narrow.c_str(), s.c_str());
    } else {
      out = s;
    }
    return true;
  });
}

const char* SystemErrorText(DWORD code) {
  return FindPair(code, kErrorTexts)->name;
}

}  // namespace orb::win32

extern "C" DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD, LPSTR buffer,
                                DWORD size, va_list* args) {
  const char* text = nullptr;
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    text = static_cast<const char*>(source);
  } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
    text = orb::win32::SystemErrorText(messageId);
    if (!text) {
      SetLastError(ERROR_MR_MID_NOT_FOUND);
      return 0;
    }
  } else if (flags & FORMAT_MESSAGE_FROM_HMODULE) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  if (!text || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }

  // Arguments are pointer-sized; a va_list is read up to the highest
  // insertion number the text uses.
  std::vector<DWORD_PTR> values;
  const bool haveArgs = !(flags & FORMAT_MESSAGE_IGNORE_INSERTS) && args;
  if (haveArgs) {
    int highest = 0;
    for (const char* p = text; *p; ++p) {
      if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
        int n = p[1] - '0';
        if (p[2] >= '0' && p[2] <= '9') n = n * 10 + (p[2] - '0');
        highest = std::max(highest, n);
        ++p;
      } else if (p[0] == '%' && p[1]) {
        ++p;
      }
    }
    values.resize(highest);
    if (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) {
      const auto* array = reinterpret_cast<const DWORD_PTR*>(args);
      for (int i = 0; i < highest; ++i) values[i] = array[i];
    } else {
      for (int i = 0; i < highest; ++i) values[i] = va_arg(*args, DWORD_PTR);
    }
  }
  const bool flatten = (flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == FORMAT_MESSAGE_MAX_WIDTH_MASK;
  const std::string out = orb::win32::Expand(text, flatten, [&](int index, const std::string& spec, std::string& piece) {
    if (!haveArgs || index < 1 || static_cast<std::size_t>(index) > values.size()) return false;
    orb::win32::InsertSpec parsed;
    if (!orb::win32::ParseInsertSpec(spec, parsed)) return false;
    piece = orb::win32::FormatArgument(spec, values[index - 1]);
    return true;
  });

  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    const std::size_t bytes = std::max<std::size_t>(out.size() + 1, size);
    auto* block = static_cast<char*>(LocalAlloc(LMEM_FIXED, bytes));
    if (!block) return 0;
    std::memcpy(block, out.c_str(), out.size() + 1);
    *reinterpret_cast<char**>(buffer) = block;
    return static_cast<DWORD>(out.size());
  }
  if (out.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return static_cast<DWORD>(out.size());
}
