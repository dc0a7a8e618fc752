#include "libraries/frontends/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace frontends {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The whole of a regular file. A folder, a FIFO or a device named as a response file is
// refused: reading one fails, blocks or never ends.
bool ReadRegularFile(const std::string& path, std::string& content) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[16384];
  while (ok) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false; else content.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return ok;
}

}  // namespace

Tokens Tokenize(std::string_view line) {
  Tokens out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    Token token;
    bool inQuotes = false;
    for (; i < line.size() && (inQuotes || !IsBlank(line[i])); ++i) {
      if (line[i] == '"') {
        // A closing quote ends its item: text glued after it ("/d/a"b.lzh") is a name
        // that held a quote of its own, which no builder writes.
        if (inQuotes && i + 1 < line.size() && !IsBlank(line[i + 1])) {
          out.error = "a double quote inside an item of the command line";
          out.items.clear();
          return out;
        }
        inQuotes = !inQuotes;
        token.quoted = true;
      } else {
        token.text += line[i];
      }
    }
    if (inQuotes) {
      out.error = "unbalanced double quote in the command line";
      out.items.clear();
      return out;
    }
    out.items.push_back(std::move(token));
  }
  return out;
}

Tokens ReadResponseFile(const std::string& path) {
  Tokens out;
  std::string content;
  if (!ReadRegularFile(path, content)) {
    out.error = "cannot read the response file " + path;
    return out;
  }
  std::size_t start = 0;
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string_view line(content.data() + start, end - start);
    // A name may itself hold blanks, so a line is one name, not a list of items.
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    if (!line.empty()) {
      Token token;
      if (line.front() == '"') {
        if (line.size() < 2 || line.back() != '"' ||
            line.substr(1, line.size() - 2).find('"') != std::string_view::npos) {
          out.error = "malformed line in the response file " + path;
          out.items.clear();
          return out;
        }
        token.text = std::string(line.substr(1, line.size() - 2));
      } else if (line.find('"') != std::string_view::npos) {
        out.error = "malformed line in the response file " + path;
        out.items.clear();
        return out;
      } else {
        token.text = std::string(line);
      }
      token.quoted = true;
      out.items.push_back(std::move(token));
    }
    start = end + 1;
  }
  return out;
}

Tokens ExpandResponseFiles(Tokens tokens) {
  if (!tokens.error.empty()) return tokens;
  Tokens out;
  for (Token& token : tokens.items) {
    if (token.text.size() > 1 && token.text[0] == '@') {
      Tokens listed = ReadResponseFile(token.text.substr(1));
      if (!listed.error.empty()) return listed;
      for (Token& name : listed.items) out.items.push_back(std::move(name));
    } else {
      out.items.push_back(std::move(token));
    }
  }
  return out;
}

}  // namespace frontends
