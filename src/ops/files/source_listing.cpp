/*
 * Expands wildcard sources against folder listings held in memory. A folder is read on first use
 * and its names are kept twice, by their bytes and by their lower-cased text; expand takes the
 * names that share the pattern's literal beginning from the second index and tests just those. The
 * two note methods change a listing already read and never cause a read, since a folder read later
 * shows the change itself. The copy has to report its writes and removals, or later expansions
 * answer from the older state.
 */
#include "ops/files/source_listing.h"

#include <algorithm>

#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

namespace {

const std::u32string STAR = U"*";
const std::u32string ONE = U"?";

std::u32string joined(const FoldedText& text, std::size_t count) {
    std::u32string out;
    for (std::size_t i = 0; i < count && i < text.size(); ++i)
        out += text[i];
    return out;
}

fs::path folder_key(const fs::path& dir) {
    return (dir.empty() ? fs::path(".") : dir).lexically_normal();
}

}  // namespace

bool glob_match_folded(const FoldedText& pattern, const FoldedText& name) {
    std::size_t p = 0;
    std::size_t n = 0;
    // Position after the last star seen, and the name position that star is now taken to
    // end at. Retrying only the last star gives the recursive definition's answer: an
    // earlier star can never help once a later one has been reached.
    std::size_t star_p = std::string::npos;
    std::size_t star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == STAR) {
            star_p = ++p;
            star_n = n;
        } else if (p < pattern.size() && (pattern[p] == ONE || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star_p != std::string::npos) {
            // Pattern "*ab" on "aab": the star first covers nothing, "a" matches and "b" fails
            // against the second "a"; the star then covers one character and "ab" matches the
            // rest.
            p = star_p;
            n = ++star_n;
        } else {
            return false;
        }
    }
    // Stars left over may cover nothing, so "a*" matches "a".
    while (p < pattern.size() && pattern[p] == STAR) {
        ++p;
    }
    return p == pattern.size();
}

// A name already listed is left alone, so a write over an existing file changes nothing here. Both
// indexes must hold the same names: expand looks up in names what it finds in by_folded, and a gap
// there would throw.
void SourceListing::add(Folder& f, const std::string& name) {
    if (fileio::is_temporary_name(name) || f.names.count(name) > 0)
        return;
    FoldedText folded = text::lower_characters(text::name_utf8(fs::path(name)));
    f.by_folded.emplace(joined(folded, folded.size()), name);
    f.names.emplace(name, std::move(folded));
}

SourceListing::Folder& SourceListing::folder(const fs::path& dir) {
    const auto spelt = by_spelling_.find(dir.native());
    if (spelt != by_spelling_.end())
        return *spelt->second;
    const fs::path key = folder_key(dir);
    auto it = folders_.find(key);
    if (it != folders_.end()) {
        by_spelling_.emplace(dir.native(), &it->second);
        return it->second;
    }
    // A folder that cannot be read stays here as not readable, so it is not tried again and
    // matches nothing. Map elements do not move when others are added, which keeps the pointers in
    // by_spelling_ good.
    Folder& f = folders_[key];
    by_spelling_.emplace(dir.native(), &f);
    auto entries = fileio::sorted_entries(key);
    if (entries) {
        f.readable = true;
        for (const auto& entry : *entries)
            add(f, entry.filename().native());
    }
    return f;
}

std::vector<fs::path> SourceListing::expand(const fs::path& source) {
    std::vector<fs::path> out;
    // Without a star the disk is asked directly, so "?" in such a name is an ordinary character;
    // it acts as a wildcard only beside a star.
    if (source.native().find('*') == std::string::npos) {
        std::error_code ec;
        if (fs::exists(source, ec) && !ec)
            out.push_back(source);
        return out;
    }
    const fs::path dir = source.parent_path();
    const Folder& f = folder(dir);
    if (!f.readable)
        return out;
    const FoldedText pattern = text::lower_characters(text::name_utf8(source));
    // The characters before the first wildcard must begin the name's folded text.
    std::size_t literal = 0;
    while (literal < pattern.size() && pattern[literal] != STAR && pattern[literal] != ONE)
        ++literal;
    // For "img_1*.jpg" the prefix is "img_1": the walk starts at the first folded name not below
    // it, takes in "IMG_10.JPG", and ends on reaching "img_2.jpg".
    const std::u32string prefix = joined(pattern, literal);
    std::vector<std::string> matched;
    for (auto it = f.by_folded.lower_bound({prefix, std::string()});
         it != f.by_folded.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        if (glob_match_folded(pattern, f.names.at(it->second)))
            matched.push_back(it->second);
    }
    // The walk goes by folded text, but callers get byte order, in which "B.jpg" comes before
    // "a.jpg".
    std::sort(matched.begin(), matched.end());
    for (const auto& name : matched)
        out.push_back(dir.empty() ? fs::path(name) : dir / name);
    return out;
}

SourceListing::Folder* SourceListing::read_before(const fs::path& dir) {
    const auto spelt = by_spelling_.find(dir.native());
    if (spelt != by_spelling_.end())
        return spelt->second;
    auto it = folders_.find(folder_key(dir));
    return it == folders_.end() ? nullptr : &it->second;
}

void SourceListing::note_written(const fs::path& file) {
    Folder* f = read_before(file.parent_path());
    if (f != nullptr && f->readable)
        add(*f, file.filename().native());
}

void SourceListing::note_removed(const fs::path& file) {
    Folder* found = read_before(file.parent_path());
    if (found == nullptr)
        return;
    Folder& f = *found;
    const auto name = f.names.find(file.filename().native());
    if (name == f.names.end())
        return;
    // The folded key is rebuilt from the names entry, so that entry has to be erased last.
    f.by_folded.erase({joined(name->second, name->second.size()), name->first});
    f.names.erase(name);
}

}  // namespace kev::ops::files
