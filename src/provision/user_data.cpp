/*
 * Reads the admin's own cloud-init user-data, checks it, and merges it with the settings this
 * program needs into one MIME multi-part. Checks return the first problem in words, or an empty
 * string, and the callers that read a file turn a problem into an error with the source in front.
 * The form of the first line decides the check: cloud-config goes through libyaml's events, a
 * multi-part is split and its parts checked in turn, and a script passes as it is. Rendering
 * expects text that has passed these checks and a boundary that does not occur in it.
 */
#include "provision/user_data.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "store/vm_paths.h"
#include "sys/base64.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/readiness.h"
#include "sys/time_scale.h"
#include "sys/unicode.h"
#include "sys/yaml_library.h"

namespace korvel {

namespace {

// How long a pipe's writer may take to deliver the user-data and close.
constexpr int kPipeSeconds = 60;

// Changes ASCII letters alone, whatever the locale, so the bytes of UTF-8 characters stay intact.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A text shorter than the prefix gives a shorter substr, which compares unequal, so no length
// check is needed.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string_view firstLine(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The next line of `text` from `at` (without its line break and a carriage return before it);
// `at` moves past it.
std::string_view nextLine(std::string_view text, size_t& at) {
  size_t end = text.find('\n', at);
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text.substr(at, end - at);
  // Without a final line break `at` stops at the text's size, which ends the callers' loops. For
  // "a\r\nb" the calls give "a" with `at` 3, then "b" with `at` 4.
  at = end < text.size() ? end + 1 : end;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// ---- The cloud-config check, over libyaml's events.

std::string nodeKind(yaml_event_type_t type) {
  switch (type) {
    case YAML_SEQUENCE_START_EVENT:
      return "a list";
    case YAML_MAPPING_START_EVENT:
      return "a mapping";
    default:
      return "a single value";
  }
}

// Owns a libyaml parser for one scope. Copying is forbidden because two destructors would free the
// same buffers.
struct Parser {
  const YAMLLibrary& api;
  yaml_parser_t parser{};
  explicit Parser(const YAMLLibrary& library) : api(library) {
    if (api.parserInitialize(&parser) == 0) fatal("cannot set up the YAML parser: out of memory");
  }
  ~Parser() { api.parserDelete(&parser); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

// Owns what one parse call allocates. The event starts zeroed, so deleting it is harmless even
// when the parse failed; the strings read from it die with it.
struct Event {
  const YAMLLibrary& api;
  yaml_event_t event{};
  explicit Event(const YAMLLibrary& library) : api(library) {}
  ~Event() { api.eventDelete(&event); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
};

// The anchor that a node defines, or null. An alias gives null, since its anchor refers to an
// earlier node and defines nothing.
const yaml_char_t* anchorOf(const yaml_event_t& e) {
  switch (e.type) {
    case YAML_SCALAR_EVENT:
      return e.data.scalar.anchor;
    case YAML_SEQUENCE_START_EVENT:
      return e.data.sequence_start.anchor;
    case YAML_MAPPING_START_EVENT:
      return e.data.mapping_start.anchor;
    default:
      return nullptr;
  }
}

std::string text(const yaml_char_t* chars) {
  return chars != nullptr ? std::string(reinterpret_cast<const char*>(chars)) : std::string();
}

std::string parseError(const yaml_parser_t& p) {
  std::string out = "it is not YAML: ";
  out += p.problem != nullptr ? p.problem : "the parser failed";
  out += " at line " + std::to_string(p.problem_mark.line + 1) + ", column " +
         std::to_string(p.problem_mark.column + 1);
  return out;
}

// ---- MIME.

struct Header {
  std::string name;  // lower case
  std::string value;
};

// The header lines of `text` up to its first empty line, unfolded, and where its body starts;
// a problem in words when a line is no header.
struct HeaderBlock {
  std::vector<Header> fields;
  size_t bodyAt = 0;
  std::string problem;

  // The first field of that name wins. `name` must be in lower case, as the stored names are; the
  // pointer is good as long as the block is.
  const std::string* find(std::string_view name) const {
    for (const Header& h : fields) {
      if (h.name == name) return &h.value;
    }
    return nullptr;
  }
};

HeaderBlock readHeaders(std::string_view text) {
  HeaderBlock block;
  size_t at = 0;
  int number = 0;
  while (at < text.size()) {
    std::string_view line = nextLine(text, at);
    ++number;
    // nextLine has already moved `at` past the empty line, so the body starts right after it. When
    // no empty line comes, the body is empty.
    if (line.empty()) break;
    // A line that starts with a blank continues the field before it: "Content-Type:
    // multipart/mixed;" and then " boundary=x" become one value. With no field before it, such a
    // line must pass as a header itself.
    if ((line[0] == ' ' || line[0] == '\t') && !block.fields.empty()) {
      block.fields.back().value += " " + std::string(trimWhiteSpace(line));
      continue;
    }
    size_t colon = line.find(':');
    // A colon in the first place would give a header without a name.
    if (colon == std::string_view::npos || colon == 0) {
      block.problem = "line " + std::to_string(number) + " of a MIME header block is no header";
      return block;
    }
    block.fields.push_back({lower(trimWhiteSpace(line.substr(0, colon))),
                            std::string(trimWhiteSpace(line.substr(colon + 1)))});
  }
  block.bodyAt = at;
  return block;
}

// A Content-Type value's type (lower case) and its parameters (names in lower case, values
// unquoted).
struct ContentType {
  std::string type;
  std::map<std::string, std::string> params;
};

// Cuts the value at each ';' outside quotes; the first piece is the type, the others are
// parameters. From multipart/mixed; boundary="a;b" come the type multipart/mixed and the boundary
// a;b.
ContentType parseContentType(std::string_view value) {
  ContentType out;
  size_t at = 0;
  bool first = true;
  // The <= gives an empty value one pass, with an empty type. After the last piece `at` is one
  // past the size, which ends the loop.
  while (at <= value.size()) {
    // A quoted value may hold a ';'.
    size_t end = at;
    bool quoted = false;
    while (end < value.size() && (quoted || value[end] != ';')) {
      if (value[end] == '"') quoted = !quoted;
      ++end;
    }
    std::string_view piece = trimWhiteSpace(value.substr(at, end - at));
    if (first) {
      out.type = lower(piece);
      first = false;
    } else if (size_t equals = piece.find('='); equals != std::string_view::npos) {
      std::string_view v = trimWhiteSpace(piece.substr(equals + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      // A repeated parameter keeps its last value.
      out.params[lower(trimWhiteSpace(piece.substr(0, equals)))] = std::string(v);
    }
    at = end + 1;
  }
  return out;
}

// Declared ahead because partProblem and multipartProblemAt call each other; `depth` bounds that
// recursion.
std::string multipartProblemAt(std::string_view text, int depth);

// The problem of one part of a multi-part (its headers and body), named `which`.
std::string partProblem(std::string_view part, const std::string& which, int depth) {
  HeaderBlock headers = readHeaders(part);
  if (!headers.problem.empty()) return which + ": " + headers.problem;
  const std::string* typeValue = headers.find("content-type");
  // MIME takes a part without a Content-Type as plain text, which can still turn out to be
  // cloud-config by its first line.
  ContentType type = parseContentType(typeValue != nullptr ? *typeValue : "text/plain");
  if (startsWith(type.type, "multipart/")) {
    // The whole part goes down, not its body, because multipartProblemAt reads the headers itself
    // to find the boundary.
    std::string problem = multipartProblemAt(part, depth + 1);
    return problem.empty() ? "" : which + ": " + problem;
  }
  std::string body(part.substr(headers.bodyAt));
  const std::string* encodingValue = headers.find("content-transfer-encoding");
  std::string encoding = encodingValue != nullptr ? lower(*encodingValue) : "7bit";
  if (encoding == "base64") {
    // Decoded for the check alone; the text that goes into the seed keeps its encoding.
    std::optional<std::string> decoded = decodeBase64(body);
    if (!decoded) return which + ": its base64 text holds a character outside base64";
    body = std::move(*decoded);
  } else if (encoding != "7bit" && encoding != "8bit" && encoding != "binary") {
    return which + ": it is encoded as " + encoding +
           ", which korvel-se does not read to check it; use base64 or none";
  }
  // cloud-init takes a part as cloud-config by its type, or by its first line when its type
  // says no more than text.
  bool cloudConfig = type.type == "text/cloud-config" ||
                     ((type.type == "text/plain" || type.type == "text/x-not-multipart") &&
                      userDataForm(body) == UserDataForm::kCloudConfig);
  // Scripts and other types pass without a look at their content.
  if (!cloudConfig) return "";
  std::string problem = cloudConfigProblem(body);
  return problem.empty() ? "" : which + " (cloud-config): " + problem;
}

std::string multipartProblemAt(std::string_view text, int depth) {
  // Tested before anything is parsed, so a deeply nested text cannot exhaust the stack.
  if (depth > kMultipartDepth) {
    return "its multi-parts nest deeper than " + std::to_string(kMultipartDepth);
  }
  HeaderBlock headers = readHeaders(text);
  if (!headers.problem.empty()) return headers.problem;
  const std::string* typeValue = headers.find("content-type");
  if (typeValue == nullptr) return "its MIME header has no Content-Type";
  ContentType type = parseContentType(*typeValue);
  if (!startsWith(type.type, "multipart/")) {
    return "its Content-Type is " + type.type + ", not multipart/mixed";
  }
  auto boundary = type.params.find("boundary");
  // MIME limits a boundary to 70 characters. An empty one would make a bare "--" line a delimiter.
  if (boundary == type.params.end() || boundary->second.empty() || boundary->second.size() > 70) {
    return "its Content-Type names no boundary (of 1 to 70 characters)";
  }
  const std::string delimiter = "--" + boundary->second;
  std::string_view body = text.substr(headers.bodyAt);
  std::vector<std::string_view> parts;
  bool closed = false;
  // npos means that no delimiter has been seen yet; lines before the first one are a preamble and
  // belong to no part.
  size_t partStart = std::string_view::npos;
  size_t at = 0;
  while (at < body.size() && !closed) {
    size_t lineStart = at;
    std::string_view line = nextLine(body, at);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // With boundary b, the line --b starts a part and --b-- ends the multi-part; what follows the
    // closing line is not read.
    bool close = line == delimiter + "--";
    if (line != delimiter && !close) continue;
    if (partStart != std::string_view::npos) {
      // The line break before a delimiter belongs to it.
      size_t end = lineStart;
      // Takes off one line break, "\n" or "\r\n", and leaves earlier empty lines in the part. The
      // comparison with partStart keeps an empty part from running backwards.
      if (end > partStart && body[end - 1] == '\n') --end;
      if (end > partStart && body[end - 1] == '\r') --end;
      parts.push_back(body.substr(partStart, end - partStart));
    }
    // `at` is already past the delimiter line, so the new part starts with its first header.
    partStart = at;
    closed = close;
  }
  if (!closed) return "it has no closing boundary line " + delimiter + "--";
  for (size_t i = 0; i < parts.size(); ++i) {
    // Parts count from 1, and nested problems chain their names, as in "part 2: part 1: ...".
    std::string problem = partProblem(parts[i], "part " + std::to_string(i + 1), depth);
    if (!problem.empty()) return problem;
  }
  return "";
}

// Gives two digits for each byte, so 16 bytes make 32 characters.
std::string randomHex(size_t bytes) {
  std::string drawn(bytes, '\0');
  size_t got = 0;
  while (got < bytes) {
    // getrandom may be interrupted by a signal or give fewer bytes than asked, so the loop goes on
    // from what it has.
    ssize_t n = ::getrandom(drawn.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fatalSys("getrandom", "a MIME boundary");
    got += static_cast<size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that the shift of a byte above 0x7f gives an index from 8 to 15 and not a
  // negative one.
  for (unsigned char b : drawn) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace

std::optional<UserDataForm> userDataForm(std::string_view text) {
  std::string_view line = firstLine(text);
  // Blanks may follow the marker, but nothing else may: "#cloud-config-archive" is not taken as
  // cloud-config.
  if (startsWith(line, "#cloud-config") &&
      trimWhiteSpace(line.substr(std::string_view("#cloud-config").size())).empty()) {
    return UserDataForm::kCloudConfig;
  }
  if (startsWith(line, "#!")) return UserDataForm::kScript;
  // Both header names are 13 characters long with their colon. Lower case makes "MIME-Version:"
  // and "mime-version:" equal.
  std::string head = lower(line.substr(0, 13));
  if (startsWith(head, "content-type:") || startsWith(head, "mime-version:")) {
    return UserDataForm::kMultipart;
  }
  return std::nullopt;
}

// Walks the event stream without building a tree, tracking depth and whether the next node in the
// top mapping is a key or a value. Below the top level the syntax alone is checked.
std::string cloudConfigProblem(std::string_view yaml) {
  const YAMLLibrary& api = yamlLibrary("check the cloud-config");
  Parser p(api);
  // libyaml keeps a pointer to this input and does not copy it, so `yaml` must outlive the parser.
  api.parserSetInputString(&p.parser, reinterpret_cast<const unsigned char*>(yaml.data()),
                           yaml.size());
  int documents = 0;
  int depth = 0;        // of the containers open; the top mapping is 1
  bool wantKey = true;  // at depth 1: the next node is a key
  std::string key;      // the top-level key whose value comes next
  // The kind of node each anchor names. An anchor defined again replaces the earlier one, as YAML
  // has it.
  std::map<std::string, yaml_event_type_t> anchors;
  // The first problem found; the parse goes on, so that a text that is no YAML says so first.
  std::string problem;
  auto found = [&problem](std::string what) {
    if (problem.empty()) problem = std::move(what);
  };
  for (;;) {
    Event e(api);
    if (api.parserParse(&p.parser, &e.event) == 0) return parseError(p.parser);
    const yaml_event_type_t type = e.event.type;
    if (type == YAML_STREAM_END_EVENT) break;
    if (type == YAML_DOCUMENT_START_EVENT && ++documents > 1) {
      found("it holds more than one YAML document; cloud-init reads one");
    }
    const bool node = type == YAML_SCALAR_EVENT || type == YAML_ALIAS_EVENT ||
                      type == YAML_SEQUENCE_START_EVENT || type == YAML_MAPPING_START_EVENT;
    if (type == YAML_SEQUENCE_END_EVENT || type == YAML_MAPPING_END_EVENT) {
      // Back at depth 1, a list or mapping that was a key or a value is complete, so the turn
      // passes. In "users: [a]" the list's end makes the next node a key again. The end of the top
      // mapping gives depth 0 and changes nothing.
      if (--depth == 1) wantKey = !wantKey;
      continue;
    }
    if (!node) continue;
    yaml_event_type_t kind = type;
    if (type == YAML_ALIAS_EVENT) {
      auto anchored = anchors.find(text(e.event.data.alias.anchor));
      // An alias counts as what it stands for, so "users: *u" passes when u anchors a list. An
      // unknown anchor counts as a single value.
      kind = anchored != anchors.end() ? anchored->second : YAML_SCALAR_EVENT;
    }
    if (const yaml_char_t* anchor = anchorOf(e.event)) anchors[text(anchor)] = type;
    if (depth == 0) {
      // The plain style tells a document with nothing in it from a quoted empty string, which is
      // reported as a single value.
      if (type == YAML_SCALAR_EVENT && e.event.data.scalar.length == 0 &&
          e.event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE) {
        found("it holds no settings (cloud-init fails on an empty cloud-config)");
      } else if (kind != YAML_MAPPING_START_EVENT) {
        found("its top level is " + nodeKind(kind) + ", not a mapping of settings");
      }
    } else if (depth == 1) {
      if (wantKey) {
        // A key that is a list, a mapping or an alias becomes an empty name and matches none of
        // the names tested here.
        key = type == YAML_SCALAR_EVENT ? text(e.event.data.scalar.value) : "";
        if (key == "<<") {
          found(
              "it has a merge key (<<) at the top level; write the settings out, so that "
              "korvel-se can check them");
        }
      } else if (key == "users" && kind != YAML_SEQUENCE_START_EVENT) {
        // An empty users: arrives as an empty scalar and is refused here too.
        found("its users: is " + nodeKind(kind) +
              ", not a list; write it as a list (- name: ...), which cloud-init merges with "
              "korvel-se's user");
      }
      // Single values and aliases are complete in one event, so the turn passes now; for lists and
      // mappings it passes at their end event.
      if (type != YAML_SEQUENCE_START_EVENT && type != YAML_MAPPING_START_EVENT) {
        wantKey = !wantKey;
      }
    }
    // Raised after the checks, so that a container's start is judged at the depth of its parent.
    if (type == YAML_SEQUENCE_START_EVENT || type == YAML_MAPPING_START_EVENT) ++depth;
  }
  // A text of comments alone has no document event at all, so the empty-scalar check in the loop
  // never sees it.
  if (documents == 0) found("it holds no settings (cloud-init fails on an empty cloud-config)");
  return problem;
}

// Starts at depth 1, taking `text` as the outermost multi-part, where userDataProblem starts the
// admin's text at 2.
std::string multipartProblem(std::string_view text) { return multipartProblemAt(text, 1); }

std::string userDataProblem(std::string_view text) {
  if (text.empty()) return "it is empty";
  if (text.size() > kUserDataLimit) {
    return "it is larger than " + std::to_string(kUserDataLimit >> 10) +
           " KiB, korvel-se's bound on user-data";
  }
  // Tested before the form, so that gzip data gets this message and not the one about an unknown
  // first line.
  if (startsWith(text, "\x1f\x8b")) return "it is compressed (gzip); give it uncompressed";
  std::optional<UserDataForm> form = userDataForm(text);
  if (!form) {
    return "its first line is none that korvel-se takes: #cloud-config, #! (a script) or a MIME "
           "header (Content-Type: multipart/mixed; boundary=...)";
  }
  if (*form == UserDataForm::kCloudConfig) return cloudConfigProblem(text);
  // The seed's own multi-part holds it: one level deeper.
  if (*form == UserDataForm::kMultipart) return multipartProblemAt(text, 2);
  // A script is not inspected beyond its first line.
  return "";
}

std::string readOwnUserData(const std::string& source) {
  const bool standardInput = source == "-";
  const std::string shown =
      "user-data " + (standardInput ? std::string("from standard input") : source);
  // Without this the command would wait for typed input.
  if (standardInput && ::isatty(STDIN_FILENO) == 1) {
    fatal(shown +
          ": standard input is a terminal; pipe or redirect the file in "
          "(--user-data - < FILE)");
  }
  // Standard input is opened again, without blocking, so that a pipe is read within a bound.
  const std::string path = standardInput ? "/proc/self/fd/0" : source;
  struct stat st {};
  Fd fd = openToRead(path, st);
  if (!fd.valid()) fatal(shown + ": " + std::strerror(errno));
  // A pipe is accepted on standard input alone; a FIFO named as the source is refused below as not
  // a regular file.
  const bool pipe = standardInput && S_ISFIFO(st.st_mode);
  if (!S_ISREG(st.st_mode) && !pipe) {
    fatal(shown + ": " + (S_ISDIR(st.st_mode) ? "a directory" : "not a regular file") +
          "; give a file of cloud-init user-data");
  }
  std::string content;
  auto deadline =
      std::chrono::steady_clock::now() + scaledBound(std::chrono::seconds(kPipeSeconds));
  InputEnd end = readWithin(fd.get(), pipe, content, kUserDataLimit, deadline, path);
  if (end == InputEnd::kTimedOut) {
    fatal(shown + ": the writer sent no end within " + std::to_string(kPipeSeconds) + " seconds");
  }
  if (end == InputEnd::kLimit) {
    fatal(shown + ": it is larger than " + std::to_string(kUserDataLimit >> 10) +
          " KiB, korvel-se's bound on user-data");
  }
  // Checked as soon as it is read, so a caller gets back bytes that have passed, unchanged.
  std::string problem = userDataProblem(content);
  if (!problem.empty()) fatal(shown + ": " + problem);
  return content;
}

std::optional<std::string> storedUserData(const std::string& name) {
  const std::string path = ownUserDataPath(name);
  std::string own;
  if (!tryReadFile(path, own, kUserDataLimit)) {
    // A missing file alone means that the guest has no user-data of its own. Another failure must
    // stop the work, or a seed would be built silently without the admin's settings.
    if (errno == ENOENT) return std::nullopt;
    fatalSys("read", path);
  }
  // Checked again at each use, because the stored file may have changed since it was accepted, and
  // the merge relies on its form.
  std::string problem = userDataProblem(own);
  if (!problem.empty()) {
    fatal(path + ": " + problem + "\n`korvel-se update-cloud " + name +
          " --pubkey-path KEY --user-data FILE` replaces it; --no-user-data drops it");
  }
  return own;
}

std::string chooseBoundary(std::string_view own) {
  for (;;) {
    std::string boundary = "korvel-se-" + randomHex(16);
    // A boundary that occurs in the admin's text could cut that text into false parts, so such a
    // draw is thrown away.
    if (own.find(boundary) == std::string_view::npos) return boundary;
  }
}

// The parts keep one source line per line of the rendered text.
// clang-format off
std::string renderMergedUserData(std::string_view own, const OurUserData& ours,
                                 const std::string& boundary) {
  // Starts with a line break so that the delimiter stands on its own line even when the part
  // before it has no final newline. That break belongs to the delimiter, not to the part.
  const std::string delimiter = "\n--" + boundary + "\n";
  std::string out = "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n"
                    "MIME-Version: 1.0\n"
                    "\n"
                    "--" + boundary + "\n";
  // Picks the headers put before the admin's text. Text of no known form would get none, so `own`
  // must have passed userDataProblem.
  std::optional<UserDataForm> form = userDataForm(own);
  if (form == UserDataForm::kCloudConfig) {
    out += "Content-Type: text/cloud-config; charset=\"utf-8\"\n"
           "Content-Disposition: attachment; filename=\"user-data.own\"\n\n";
  } else if (form == UserDataForm::kScript) {
    out += "Content-Type: text/x-shellscript; charset=\"utf-8\"\n"
           "Content-Disposition: attachment; filename=\"user-data.own\"\n\n";
  }
  // A multi-part of the admin's own is a part with its own headers.
  out += own;
  out += delimiter;
  // Appending lists adds this user to the admin's users instead of replacing them, which is why
  // cloudConfigProblem insists on a list there. The key stands in single quotes, which holds
  // because checkPublicKey refuses quotes and line breaks.
  out += "Content-Type: text/cloud-config; charset=\"utf-8\"\n"
         "Content-Disposition: attachment; filename=\"korvel-se-user.cfg\"\n"
         "Merge-Type: list(append)+dict(recurse_array)+str()\n"
         "\n"
         "#cloud-config\n"
         "users:\n"
         "  - name: " + ours.user + "\n"
         "    sudo: ALL=(ALL) NOPASSWD:ALL\n"
         "    shell: /bin/sh\n"
         "    lock_passwd: true\n"
         "    create_home: true\n"
         "    ssh_authorized_keys:\n"
         "      - '" + ours.sshKey + "'\n"
         "\n"
         "ssh_pwauth: false\n"
         "disable_root: true\n";
  out += delimiter;
  // A separate part because it merges differently: here replace lets the host name and host keys
  // win over the same settings in the admin's part.
  out += "Content-Type: text/cloud-config; charset=\"utf-8\"\n"
         "Content-Disposition: attachment; filename=\"korvel-se-name.cfg\"\n"
         "Merge-Type: dict(replace)+list()+str()\n"
         "\n"
         "#cloud-config\n"
         "preserve_hostname: false\n"
         "prefer_fqdn_over_hostname: false\n"
         "hostname: " + ours.hostName + "\n" +
         ours.hostKeys;
  // A script of its own, not a runcmd entry after the admin's, which an `exit` there would skip.
  const std::string& u = ours.user;
  out += delimiter;
  out += "Content-Type: text/x-shellscript; charset=\"utf-8\"\n"
         "Content-Disposition: attachment; filename=\"korvel-se-key.sh\"\n"
         "\n"
         "#!/bin/sh\n"
         "# The guest's key is the only key of " + u + ", so that a key update-cloud replaced\n"
         "# logs in no more.\n"
         "mkdir -p /home/" + u + "/.ssh\n"
         "echo '" + ours.sshKey + "' > /home/" + u + "/.ssh/authorized_keys\n"
         "chown -R " + u + ":" + u + " /home/" + u + "/.ssh\n"
         "chmod 700 /home/" + u + "/.ssh\n"
         "chmod 600 /home/" + u + "/.ssh/authorized_keys\n";
  // The two final dashes close the multi-part; multipartProblemAt reports a text without such a
  // line.
  out += "\n--" + boundary + "--\n";
  return out;
}
// clang-format on

}  // namespace korvel
