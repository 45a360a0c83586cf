// The registry's text store: format, parse, locked atomic rewrite.
#include "registry_store.h"

#include "system_root.h"
#include "winerror.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace qv70::win32 {
namespace {

constexpr DWORD kErrorBadDb = 1009; // ERROR_BADDB

// A value type and the token written between "=" and ":" in a value line.
struct TypeName {
    DWORD type;
    std::string_view name;
};

constexpr std::array<TypeName, 6> kTypeNames{{
    {0, "none"},
    {1, "sz"},
    {2, "expand_sz"},
    {3, "binary"},
    {4, "dword"},
    {7, "multi_sz"},
}};

// Both directions scan the same table, so any type in it reads back as written.
std::string_view NameOfType(DWORD type) {
    for (const TypeName& t : kTypeNames)
        if (t.type == type)
            return t.name;
    return {};
}

std::optional<DWORD> TypeOfName(std::string_view name) {
    for (const TypeName& t : kTypeNames)
        if (t.name == name)
            return t.type;
    return std::nullopt;
}

std::string Quote(std::string_view bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        // Escaping the backslash and the quote lets Unquote find the closing quote; \xHH for other
        // bytes (a zero byte gives \x00) keeps each value on one line.
        if (c == '\\' || c == '"') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads a quoted text at text[*pos] (the opening quote); nullopt when it is
// not one.  *pos ends after the closing quote.
std::optional<std::string> Unquote(std::string_view text, size_t* pos) {
    size_t i = *pos;
    if (i >= text.size() || text[i] != '"')
        return std::nullopt;
    std::string out;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i >= text.size())
            return std::nullopt;
        if (text[i] != 'x') {
            out += text[i];
            continue;
        }
        // Both hex digits must lie inside the text.
        if (i + 2 >= text.size() || HexDigit(text[i + 1]) < 0 || HexDigit(text[i + 2]) < 0)
            return std::nullopt;
        out += char(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
        i += 2;
    }
    // Without a closing quote the read fails, and *pos keeps its old value.
    if (i >= text.size())
        return std::nullopt;
    *pos = i + 1;
    return out;
}

// One line "NAME"=type:"DATA".
std::optional<RegistryValue> ParseValueLine(std::string_view line) {
    size_t pos = 0;
    auto name = Unquote(line, &pos);
    if (!name || pos >= line.size() || line[pos] != '=')
        return std::nullopt;
    // The type token runs from "=" to the first colon; the data's own quote starts after it.
    const size_t colon = line.find(':', pos);
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto type = TypeOfName(line.substr(pos + 1, colon - pos - 1));
    pos = colon + 1;
    auto data = Unquote(line, &pos);
    // The data's closing quote must end the line.
    if (!type || !data || pos != line.size())
        return std::nullopt;
    return RegistryValue{std::move(*name), *type, std::move(*data)};
}

// Holds an exclusive flock for its lifetime; closing the descriptor in the destructor releases it.
class LockFile {
public:
    explicit LockFile(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        // flock waits for other holders; on failure Held reports false.
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~LockFile() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd;
};

std::optional<RegistryStore> LoadStore(const std::string& root) {
    std::ifstream in(RegistryStoreFile(root), std::ios::binary);
    if (!in)
        return RegistryStore{}; // a root nothing was installed into yet
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    // A file that does not parse gives nullopt; the parse error text is dropped here.
    return RegistryStore::Parse(text.str(), &error);
}

bool SaveStore(const std::string& root, const RegistryStore& store) {
    const std::string file = RegistryStoreFile(root);
    const std::string temporary = file + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << store.Text();
        out.flush();
        if (!out)
            return false;
    }
    // rename swaps in the whole file in one step, so readers without the lock see the old or the
    // new store.
    return std::rename(temporary.c_str(), file.c_str()) == 0;
}

} // namespace

bool CaseLess::operator()(std::string_view a, std::string_view b) const {
    const size_t n = std::min(a.size(), b.size());
    const int order = strncasecmp(a.data(), b.data(), n);
    // Common length without case, then shorter first: "abc" orders before "ABCD", while "Key" and
    // "KEY" compare equal and so are one map key.
    return order != 0 ? order < 0 : a.size() < b.size();
}

std::optional<RegistryStore> RegistryStore::Parse(std::string_view text, std::string* error) {
    RegistryStore store;
    RegistryKey* key = nullptr;
    size_t lineNumber = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline; remove_prefix then consumes the whole rest.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        if (line.empty())
            continue;
        if (line.front() == '[' && line.back() == ']') {
            // Create adds missing parents, and a repeated header reuses the key, merging its
            // values.
            key = &store.Create(line.substr(1, line.size() - 2));
            continue;
        }
        auto value = key ? ParseValueLine(line) : std::nullopt;
        if (!value) {
            *error = "registry line " + std::to_string(lineNumber) + ": not a key or value";
            return std::nullopt;
        }
        key->values[value->name] = std::move(*value);
    }
    return store;
}

std::string RegistryStore::Text() const {
    std::string text;
    // m_keys is sorted without case, so the same keys give the same text.
    for (const auto& [path, key] : m_keys) {
        text += "[" + key.path + "]\n";
        for (const auto& [name, value] : key.values)
            text += Quote(value.name) + "=" + std::string(NameOfType(value.type)) + ":" + Quote(value.data) +
                    "\n";
        text += "\n";
    }
    return text;
}

const RegistryKey* RegistryStore::Find(std::string_view path) const {
    auto found = m_keys.find(path);
    return found == m_keys.end() ? nullptr : &found->second;
}

RegistryKey* RegistryStore::Find(std::string_view path) {
    auto found = m_keys.find(path);
    return found == m_keys.end() ? nullptr : &found->second;
}

RegistryKey& RegistryStore::Create(std::string_view path) {
    if (RegistryKey* existing = Find(path))
        return *existing;
    // Parents are made first by recursion: "a\b\c" creates "a", then "a\b", then itself; an
    // existing key keeps the case it was created with.
    const std::string parent = ParentKeyPath(path);
    if (!parent.empty())
        Create(parent);
    RegistryKey& key = m_keys[std::string(path)];
    key.path = std::string(path);
    return key;
}

bool RegistryStore::DeleteTree(std::string_view path) {
    auto first = m_keys.find(path);
    if (first == m_keys.end())
        return false;
    const std::string prefix = std::string(path) + "\\";
    auto last = std::next(first);
    // The erased range is the key and the keys right after it whose names begin with the path plus
    // a backslash, matched without case.
    while (last != m_keys.end() && last->first.size() > prefix.size() &&
           strncasecmp(last->first.c_str(), prefix.c_str(), prefix.size()) == 0)
        ++last;
    m_keys.erase(first, last);
    return true;
}

std::vector<std::string> RegistryStore::SubkeyNames(std::string_view path) const {
    std::vector<std::string> names;
    for (const auto& [keyPath, key] : m_keys) {
        // Both CaseLess tests false means the key's parent equals path without regard to case.
        if (CaseLess{}(ParentKeyPath(keyPath), path) || CaseLess{}(path, ParentKeyPath(keyPath)))
            continue;
        // For a top-level key rfind gives npos, and npos + 1 wraps to 0, taking the whole name.
        names.push_back(keyPath.substr(keyPath.rfind('\\') + 1));
    }
    return names;
}

std::optional<RegistryStore> ReadRegistry() {
    const auto root = SystemRootFolder();
    if (!root)
        return std::nullopt;
    return LoadStore(*root);
}

DWORD ChangeRegistry(const std::function<DWORD(RegistryStore&)>& change) {
    const auto root = SystemRootFolder();
    return root ? ChangeRegistryAt(*root, change) : ERROR_FILE_NOT_FOUND;
}

DWORD ChangeRegistryAt(const std::string& root, const std::function<DWORD(RegistryStore&)>& change) {
    // The lock lives in a separate file because the store file is replaced by rename and a lock on
    // it would stay with the old file; holding it through load, change and save keeps concurrent
    // changes from overwriting each other.
    LockFile lock(RegistryLockFile(root));
    if (!lock.Held())
        return kErrorBadDb;
    auto store = LoadStore(root);
    if (!store)
        return kErrorBadDb;
    const DWORD result = change(*store);
    // A failing change leaves the file untouched and its code passes through.
    if (result != ERROR_SUCCESS)
        return result;
    return SaveStore(root, *store) ? ERROR_SUCCESS : kErrorBadDb;
}

std::string ParentKeyPath(std::string_view path) {
    const size_t slash = path.rfind('\\');
    // No backslash means a top-level key, whose parent is the empty root path.
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string JoinKeyPath(std::string_view parent, std::string_view child) {
    if (parent.empty())
        return std::string(child);
    if (child.empty())
        return std::string(parent);
    return std::string(parent) + "\\" + std::string(child);
}

} // namespace qv70::win32
