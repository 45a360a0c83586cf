#include "include_graph.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace qv70::structure {
namespace fs = std::filesystem;

namespace {

bool IsSourceFile(const fs::path& p) {
    static const std::set<std::string> kExtensions = {".h", ".hpp", ".cpp", ".c", ".cc"};
    // The extension must match exactly, so ".H" or ".inl" files are not scanned.
    return kExtensions.count(p.extension().string()) != 0;
}

// The rule folder a file belongs to: the longest rule folder that is a prefix
// of its relative directory ("platform/win32/rundll32" belongs to
// "platform/win32" unless it has a rule of its own).
const FolderRule* RuleOf(const std::string& relDir, std::span<const FolderRule> rules) {
    const FolderRule* best = nullptr;
    size_t bestLen = 0;
    for (const auto& r : rules) {
        const std::string f = r.folder;
        // Matches whole folder components only: "platform/win32" is not inside "platform/win". An
        // empty rule folder matches only files at the top of the root.
        const bool inside = relDir == f || relDir.starts_with(f + "/");
        // With >=, a later rule for the same folder replaces an earlier one.
        if (inside && f.size() >= bestLen) {
            best = &r;
            bestLen = f.size();
        }
    }
    return best;
}

struct Tree {
    std::vector<std::string> files;                         // relative paths
    // Maps each path tail to every file that ends with it, so tails shared by several files can be
    // detected.
    std::map<std::string, std::vector<std::string>> byTail; // "x.h" and "nt/x.h" -> files
};

Tree ScanTree(const fs::path& root, std::span<const char* const> tops) {
    Tree t;
    for (const char* top : tops) {
        const fs::path dir = root / top;
        if (!fs::is_directory(dir))
            continue;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file() || !IsSourceFile(e.path()))
                continue;
            const std::string rel = fs::relative(e.path(), root).generic_string();
            t.files.push_back(rel);
            // Index every tail of the path, so "nt/irp.h" finds platform/nt/irp.h.
            for (size_t pos = rel.find('/'); pos != std::string::npos; pos = rel.find('/', pos + 1))
                t.byTail[rel.substr(pos + 1)].push_back(rel);
        }
    }
    // Sorting gives the reports a fixed path order, whatever order the directory iteration
    // produced.
    std::sort(t.files.begin(), t.files.end());
    return t;
}

std::string DirOf(const std::string& rel) {
    const auto slash = rel.rfind('/');
    // A file at the top of the root has the empty folder.
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

bool Allows(const FolderRule& from, const FolderRule& to) {
    // A rule always allows includes within its own folder.
    if (&from == &to)
        return true;
    return std::any_of(from.mayInclude.begin(), from.mayInclude.end(),
                       [&](const char* f) { return std::string(f) == to.folder; });
}

bool Excepted(const FolderRule& from, const std::string& header,
              std::span<const HeaderException> exceptions) {
    return std::any_of(exceptions.begin(), exceptions.end(), [&](const HeaderException& e) {
        // An exception needs the includer's rule folder and the resolved header path to match
        // exactly.
        return std::string(e.fromFolder) == from.folder && header == e.header;
    });
}

} // namespace

std::vector<IncludeViolation> CheckIncludes(const fs::path& sourceRoot,
                                            std::span<const char* const> productTops,
                                            std::span<const FolderRule> rules,
                                            std::span<const HeaderException> exceptions) {
    // Only double-quoted includes at the start of a line, after optional blanks, are matched;
    // angle-bracket includes are never checked.
    static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
    const Tree tree = ScanTree(sourceRoot, productTops);
    std::vector<IncludeViolation> out;
    std::set<std::string> unruledDirs;

    for (const auto& file : tree.files) {
        const std::string dir = DirOf(file);
        const FolderRule* from = RuleOf(dir, rules);
        if (!from) {
            // Reported only for the first file found in that folder. None of the includes of that
            // folder's files are checked.
            if (unruledDirs.insert(dir).second)
                out.push_back({file, 0, "folder " + dir + " has no place in the include rules"});
            continue;
        }
        std::ifstream in(sourceRoot / file);
        std::string text;
        for (int line = 1; std::getline(in, text); ++line) {
            std::smatch m;
            if (!std::regex_search(text, m, kInclude))
                continue;
            const std::string name = m[1];
            // Example: "a/b.cpp" including "c.h" tries "a/c.h" first.
            std::string header = dir.empty() ? name : dir + "/" + name;
            if (!fs::exists(sourceRoot / header)) { // the includer's own folder wins, as with quoted includes
                const auto hit = tree.byTail.find(name);
                if (hit == tree.byTail.end())
                    continue; // a system, generated or third-party header
                if (hit->second.size() > 1) {
                    // Example: if "x.h" exists in two folders, the message reads "\"x.h\" names 2
                    // headers".
                    out.push_back({file, line,
                                   "\"" + name + "\" names " + std::to_string(hit->second.size()) +
                                       " headers; give each a name of its own"});
                    continue;
                }
                header = hit->second.front();
            }
            // A resolved header in a folder with no rule is not reported here.
            const FolderRule* to = RuleOf(DirOf(header), rules);
            if (!to || Allows(*from, *to) || Excepted(*from, header, exceptions))
                continue;
            out.push_back(
                {file, line, "includes " + header + ": " + from->folder + " may not reach " + to->folder});
        }
    }
    return out;
}

} // namespace qv70::structure
