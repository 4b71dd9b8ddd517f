// The source folders of one copy run, each read and its names lower-cased once: a list of
// thousands of entries, each naming a file of the same few folders by a wildcard, would
// otherwise read and fold the whole folder again for every entry.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace kev::ops::files {

// Characters of a text, each replaced by its full lower-case form.
using FoldedText = std::vector<std::u32string>;

// glob_match on texts already folded.
bool glob_match_folded(const FoldedText& pattern, const FoldedText& name);

class SourceListing {
  public:
    // What expand_source_glob gives for source, from the folder as this run first read it
    // and changed since by what note_written and note_removed were told. Names under
    // temporary names (a copy's or a write's that has not finished) never match.
    std::vector<std::filesystem::path> expand(const std::filesystem::path& source);

    // Keeps a folder already read in step with the run's own writes and moves.
    void note_written(const std::filesystem::path& file);
    void note_removed(const std::filesystem::path& file);

  private:
    struct Folder {
        bool readable = false;
        std::map<std::string, FoldedText> names;  // by name bytes: the listing's order
        // Each name's folded characters run together, for the names that a pattern's
        // leading characters allow.
        std::set<std::pair<std::u32string, std::string>> by_folded;
    };
    Folder& folder(const std::filesystem::path& dir);
    Folder* read_before(const std::filesystem::path& dir);
    static void add(Folder& f, const std::string& name);

    std::map<std::filesystem::path, Folder> folders_;
    // Each folder as the run's paths spell it, so that a spelling met before is not made
    // normal again for every entry.
    std::unordered_map<std::string, Folder*> by_spelling_;
};

}  // namespace kev::ops::files
