/*
 * Reads an SSH public key from a file or pipe under a size and time limit, then checks that it can
 * be pasted unescaped into YAML and a single-quoted shell word. Reading and checking are separate
 * steps, and readPublicKey chains them. Failures leave as exceptions, those about the key's text
 * through refuse, which gives them a common first line. One cache, filled on first use, keeps the
 * bytes of each path for the life of the process.
 */
#include "provision/ssh_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>

#include "sys/fatal_error.h"
#include "sys/fd.h"
#include "sys/file_io.h"
#include "sys/readiness.h"
#include "sys/signals.h"
#include "sys/time_scale.h"
#include "sys/unicode.h"

namespace korvel {

namespace {

// How long a pipe's writer may take to deliver the key and close.
constexpr int kPipeSeconds = 30;

std::string fileKind(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

[[noreturn]] void refuse(const std::string& why) { fatal("invalid SSH public key\n" + why); }

std::string hexByte(unsigned char b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", b);
  return text;
}

std::string codePointName(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

}  // namespace

std::string readKeyFile(const std::string& path) {
  // Non-blocking open: a FIFO without a writer must not hold the command up.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) fatalSys("open", path);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) fatalSys("stat", path);
  // A directory opens for reading without an error, so it is refused here with the error that a
  // read would give.
  if (S_ISDIR(st.st_mode)) fatalErrno("read", path, EISDIR);
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    fatal("read " + path + ": " + fileKind(st.st_mode) +
          ", not a regular file or pipe; give the key's .pub file");
  }
  // The deadline is fixed once, before reading, so a writer that trickles bytes cannot extend it.
  auto deadline =
      std::chrono::steady_clock::now() + scaledBound(std::chrono::seconds(kPipeSeconds));
  std::string content;
  InputEnd end = readWithin(fd.get(), S_ISFIFO(st.st_mode), content, kKeyFileLimit, deadline, path);
  if (end == InputEnd::kTimedOut) {
    fatal("read " + path + ": the writer sent no end within " + std::to_string(kPipeSeconds) +
          " seconds");
  }
  if (end == InputEnd::kLimit) {
    fatal("read " + path + ": larger than " + std::to_string(kKeyFileLimit / 1024) +
          " KiB; an SSH public key file holds one line");
  }
  return content;
}

const std::string& keyFileBytesOnce(const std::string& path) {
  // One command per process: the bytes of each key path it was given.
  static std::map<std::string, std::string> read;
  auto it = read.find(path);
  // The entry is made after readKeyFile returns, so a failed read stores nothing and the next call
  // tries again. Map nodes do not move, so references handed out earlier stay valid.
  if (it == read.end()) it = read.emplace(path, readKeyFile(path)).first;
  return it->second;
}

std::string checkPublicKey(std::string_view content) {
  std::string_view key = trimWhiteSpace(content);
  if (key.empty()) refuse("the key file is empty");
  // Tested before the "ssh-" prefix, so that a private key gets its own message and not the
  // general one.
  if (key.substr(0, 5) == "-----" || key.find("PRIVATE KEY") != std::string_view::npos) {
    refuse("this is a private key; give the public key file (the one ending in .pub)");
  }
  if (key.substr(0, 4) != "ssh-") {
    refuse(
        "an OpenSSH public key begins with \"ssh-\" (ssh-ed25519, ssh-rsa, ...); give the "
        ".pub file of such a key");
  }
  // Walks the trimmed key one code point at a time. Positions in messages count bytes from 1: in
  // "ssh-rsa A'" the quote is reported at byte 10.
  for (std::string_view rest = key; !rest.empty();) {
    size_t at = static_cast<size_t>(rest.data() - key.data()) + 1;
    std::string where = " at byte " + std::to_string(at) + " of the key";
    Decoded d = decodeUTF8(rest);
    if (d.kind != Decoded::Kind::kValid) {
      refuse("it holds a byte that is not UTF-8 (" + hexByte(static_cast<unsigned char>(rest[0])) +
             ")" + where + "; write the comment in UTF-8");
    }
    char32_t c = d.codePoint;
    // Comes before the control character test, which would otherwise take a newline and name it by
    // its code point.
    if (c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029) {
      refuse("it holds a line break" + where + "; the file must hold one key on one line");
    }
    if (c == '\t') refuse("it holds a tab" + where + "; separate the key's fields by spaces");
    if (c == '\'') refuse("it holds a single quote (')" + where + "; remove it from the comment");
    if (c == '\\') refuse("it holds a backslash" + where + "; remove it from the comment");
    if (isControl(c)) {
      refuse("it holds the control character " + codePointName(c) + where +
             "; remove it from the comment");
    }
    if (rest.substr(0, 2) == ": ") {
      refuse("it holds \": \"" + where + ", which YAML reads as a mapping; change the comment");
    }
    if (rest.substr(0, 2) == " #") {
      refuse("it holds \" #\"" + where + ", which YAML reads as a comment; change the comment");
    }
    // Steps over the whole code point, so the next decode never starts inside a multi-byte
    // character.
    rest.remove_prefix(d.length);
  }
  return std::string(key);
}

std::string readPublicKey(const std::string& path) { return checkPublicKey(readKeyFile(path)); }

}  // namespace korvel
