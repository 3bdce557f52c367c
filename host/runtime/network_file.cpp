#include "network_file.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "host.h"
#include "messages.h"
#include "numbers.h"

namespace tessera::host {

namespace {

namespace fs = std::filesystem;

// Where the characters of one file come from, a block at a time.
class Source {
public:
    virtual ~Source() = default;
    virtual std::size_t read(char* into, std::size_t size) = 0;  // 0 at the end
};

class TextSource final : public Source {
public:
    explicit TextSource(const std::string& text) : m_text(text) {}
    std::size_t read(char* into, std::size_t size) override {
        const std::size_t n = std::min(size, m_text.size() - m_pos);
        std::memcpy(into, m_text.data() + m_pos, n);
        m_pos += n;
        return n;
    }

private:
    const std::string& m_text;
    std::size_t m_pos = 0;
};

// A stream (stdin) as it comes.
class StreamSource final : public Source {
public:
    explicit StreamSource(std::istream& in) : m_in(in) {}
    std::size_t read(char* into, std::size_t size) override {
        // One character waits for the input; the rest is what its buffer holds already.
        std::streambuf* in = m_in.rdbuf();
        const int first = in->sbumpc();
        if (first == std::char_traits<char>::eof()) return 0;
        into[0] = static_cast<char>(first);
        const std::streamsize ready = std::min<std::streamsize>(
            std::max<std::streamsize>(in->in_avail(), 0), static_cast<std::streamsize>(size - 1));
        return 1 + static_cast<std::size_t>(ready > 0 ? in->sgetn(into + 1, ready) : 0);
    }

private:
    std::istream& m_in;
};

// What a read has spent of its limits so far, over every file it reads.
struct ReadBudget {
    const ReadLimits& limits;
    std::int64_t bytes = 0, archiveReads = 0;
};

// A limit's value in messages and the variable that raises it: "1048576 bytes (...)".
std::string overLimit(std::int64_t limit, const char* unit, const char* variable) {
    return std::to_string(limit) + " " + unit + " (" + variable + " allows more)";
}

// A file through zlib, which inflates gzip content and passes any other content through as it
// stands: compression is told by the content, never by the name.
class FileSource final : public Source {
public:
    explicit FileSource(const std::string& path) : m_path(path) {
        std::error_code ec;
        if (fs::is_directory(path, ec))
            throw Error(path + ": is a folder, expected a network file");
        m_file = gzopen(path.c_str(), "rb");
        if (!m_file)
            throw Error(path + ": cannot read the network file (" + std::strerror(errno) + ")");
        gzbuffer(m_file, 1 << 16);
    }
    ~FileSource() override { gzclose(m_file); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::size_t read(char* into, std::size_t size) override {
        const int n = gzread(m_file, into, static_cast<unsigned>(size));
        if (n < 0) {
            int code = 0;
            const char* what = gzerror(m_file, &code);
            throw Error(m_path + ": cannot read the network file (" +
                        (code == Z_ERRNO ? std::strerror(errno) : what) + ")");
        }
        // A gzip stream cut short reads as a clean end; zlib tells it apart only here.
        if (n == 0) {
            int code = 0;
            gzerror(m_file, &code);
            if (code != Z_OK && code != Z_BUF_ERROR) throw Error(m_path + ": damaged gzip data");
            if (code == Z_BUF_ERROR) throw Error(m_path + ": the gzip data ends early");
        }
        return static_cast<std::size_t>(n);
    }

private:
    std::string m_path;
    gzFile m_file = nullptr;
};

struct Token {
    enum Kind { Word, String, Number, Open, Close, End };
    Kind kind = End;
    std::string text;
    int line = 1, column = 1;
};

bool isDelimiter(int c) {
    return c < 0 || std::isspace(c) || c == '[' || c == ']' || c == '"' || c == '#';
}

// The lexical form of ASCII RIB: words, strings, numbers, brackets and comments, read as a
// stream so that a file of any size passes through a buffer of fixed size.
class Tokenizer {
public:
    Tokenizer(Source& source, const std::string& path, ReadBudget& budget)
        : m_source(source), m_path(path), m_budget(budget) {}

    const std::string& path() const { return m_path; }
    const ReadLimits& limits() const { return m_budget.limits; }
    ReadBudget& budget() { return m_budget; }
    std::string where(int line, int column) const {
        return m_path + ":" + std::to_string(line) + ":" + std::to_string(column);
    }
    std::string where(const Token& t) const { return where(t.line, t.column); }
    [[noreturn]] void fail(const Token& t, const std::string& what) const {
        throw Error(where(t) + ": " + what);
    }

    const Token& peek() {
        if (!m_peeked) read(m_next), m_peeked = true;
        return m_next;
    }
    Token take() {
        peek();
        m_peeked = false;
        return std::move(m_next);
    }

private:
    int at() {
        if (m_pos == m_size) refill();
        return m_size == 0 ? -1 : static_cast<unsigned char>(m_buffer[m_pos]);
    }
    // The next block, cut where the read's byte limit ends it; reading on from the cut fails
    // there, at the first character past the limit.
    void refill() {
        if (m_cut) failTooLong();
        m_pos = 0;
        m_size = m_source.read(m_buffer.data(), m_buffer.size());
        const std::int64_t left = m_budget.limits.bytes - m_budget.bytes;
        if (static_cast<std::int64_t>(m_size) > left) {
            m_size = static_cast<std::size_t>(std::max<std::int64_t>(left, 0));
            m_cut = true;
            if (m_size == 0) failTooLong();
        }
        m_budget.bytes += static_cast<std::int64_t>(m_size);
    }
    [[noreturn]] void failTooLong() const {
        throw Error(where(m_line, m_column) + ": the scene is longer than " +
                    overLimit(m_budget.limits.bytes, "bytes", "TESSERA_MAX_SCENE_BYTES"));
    }
    // Adds a character to a token, within the token limit. A NUL is refused: names pass through
    // C strings on their way to the nodes and into messages, where it would cut them short.
    void append(Token& t, int c) {
        if (c == 0) fail(t, "a NUL character (\\x00), which no name or value can hold");
        if (static_cast<std::int64_t>(t.text.size()) >= m_budget.limits.tokenBytes)
            fail(t, std::string(t.kind == Token::String   ? "a string"
                                : t.kind == Token::Number ? "a number"
                                                          : "a word") +
                        " longer than " +
                        overLimit(m_budget.limits.tokenBytes, "bytes", "TESSERA_MAX_TOKEN_BYTES"));
        t.text += static_cast<char>(c);
    }
    void advance() {
        if (at() == '\n')
            ++m_line, m_column = 1;
        else
            ++m_column;
        ++m_pos;
    }

    void read(Token& t) {
        t.text.clear();
        for (;;) {  // blanks and comments, ## structural comments among them
            while (at() >= 0 && std::isspace(at())) advance();
            if (at() != '#') break;
            while (at() >= 0 && at() != '\n') advance();
        }
        t.line = m_line, t.column = m_column;
        const int c = at();
        t.kind = Token::End;
        if (c < 0) return;
        if (c >= 0x80) {
            t.text = "";
            fail(t, "binary RIB encoding is not supported (write the scene as ASCII RIB)");
        }
        if (c == '[' || c == ']') {
            t.kind = c == '[' ? Token::Open : Token::Close;
            advance();
        } else if (c == '"') {
            readString(t);
        } else if (std::isdigit(c) || c == '-' || c == '+' || c == '.') {
            t.kind = Token::Number;
            while (!isDelimiter(at())) append(t, at()), advance();
        } else if (std::isalpha(c) || c == '_') {
            t.kind = Token::Word;
            while (at() >= 0 && (std::isalnum(at()) || at() == '_')) append(t, at()), advance();
            double unused;
            // A bare nan or inf is a number someone meant to write, not a statement.
            if (host::readNumber(t.text, &unused) == NumberText::NonFinite)
                fail(t, numberProblem(t.text, NumberText::NonFinite));
        } else {
            fail(t,
                 "unexpected character '" + printable(std::string(1, static_cast<char>(c))) + "'");
        }
    }

    void readString(Token& t) {
        t.kind = Token::String;
        advance();  // the opening quote
        for (;;) {
            int c = at();
            if (c < 0) fail(t, "unterminated string");
            if (c == '"') break;
            if (c == '\\') {
                advance();
                const int e = at();
                if (e < 0) fail(t, "unterminated string");
                if (e == '\n') {  // a line continued
                    advance();
                    continue;
                }
                if (e >= '0' && e <= '7') {  // up to three octal digits
                    c = 0;
                    for (int k = 0; k < 3 && at() >= '0' && at() <= '7'; ++k)
                        c = c * 8 + (at() - '0'), advance();
                    append(t, c);
                    continue;
                }
                c = e == 'n'   ? '\n'
                    : e == 't' ? '\t'
                    : e == 'r' ? '\r'
                    : e == 'b' ? '\b'
                    : e == 'f' ? '\f'
                               : e;
            }
            append(t, c);
            advance();
        }
        advance();  // the closing quote
    }

    Source& m_source;
    std::string m_path;
    std::vector<char> m_buffer = std::vector<char>(1 << 16);
    std::size_t m_pos = 0, m_size = 0;
    ReadBudget& m_budget;
    bool m_cut = false;  // the byte limit ended the last block
    int m_line = 1, m_column = 1;
    Token m_next;
    bool m_peeked = false;
};

double numberOf(const Token& t, const Tokenizer& tok) {
    double value = 0;
    const NumberText read = host::readNumber(t.text, &value);
    if (read != NumberText::Number) tok.fail(t, numberProblem(t.text, read));
    return value;
}

// "reference color[2] inputColor" -> reference, type, array size, name. False when the text is
// not of that form (a name declared elsewhere, in a statement we only pass over).
bool parseDeclaration(const Token& t, const Tokenizer& tok, ParamAssignment& a, bool strict) {
    std::istringstream words(t.text);
    std::vector<std::string> parts;
    for (std::string w; words >> w;) parts.push_back(w);
    a.origin = tok.where(t);
    std::size_t k = 0;
    if (k < parts.size() && parts[k] == "reference") a.reference = true, ++k;
    while (k < parts.size() && (parts[k] == "uniform" || parts[k] == "varying")) ++k;
    if (parts.size() - k == 3 && parts[k + 1].front() == '[')
        parts[k] += parts[k + 1], parts.erase(parts.begin() + long(k) + 1);
    if (parts.size() - k != 2) {
        if (!strict) return false;
        tok.fail(t, "expected a parameter declaration \"[reference] type name\", got \"" + t.text +
                        "\"");
    }
    std::string type = parts[k];
    const std::size_t bracket = type.find('[');
    if (bracket != std::string::npos) {
        const std::string count = type.substr(bracket + 1, type.size() - bracket - 2);
        char* end = nullptr;
        const long n = std::strtol(count.c_str(), &end, 10);
        if (type.back() != ']' || count.empty() || *end != '\0' || n < 0 || n > 1000000) {
            if (!strict) return false;
            tok.fail(t, "expected an array size \"type[n]\" in \"" + t.text + "\"");
        }
        a.arraySize = static_cast<int>(n);
        type = type.substr(0, bracket);
    }
    a.type = type;
    a.name = parts[k + 1];
    return true;
}

// The values of a parameter: one bare value, or a bracketed list. Without a parameter to fill
// they are read and dropped.
void parseValues(Tokenizer& tok, const Token& decl, ParamAssignment* a) {
    auto add = [&](const Token& v) {
        if (!a) return;
        const std::int64_t held = static_cast<std::int64_t>(a->numbers.size() + a->strings.size());
        if (held >= tok.limits().arrayValues)
            tok.fail(v,
                     "\"" + decl.text + "\" has more than " +
                         overLimit(tok.limits().arrayValues, "values", "TESSERA_MAX_ARRAY_VALUES"));
        if (v.kind == Token::Number)
            a->numbers.push_back(numberOf(v, tok));
        else
            a->strings.push_back(v.text);
    };
    const Token& next = tok.peek();
    if (next.kind == Token::Number || next.kind == Token::String) {
        add(tok.take());
        return;
    }
    if (next.kind != Token::Open)
        tok.fail(next, "expected a value or '[' after \"" + decl.text + "\"");
    const Token open = tok.take();
    for (;;) {
        const Token v = tok.take();
        if (v.kind == Token::Close) return;
        if (v.kind == Token::Number || v.kind == Token::String) {
            add(v);
            continue;
        }
        tok.fail(v, "expected ']' to close the '[' at " + tok.where(open));
    }
}

// Strict for the statements that build networks; otherwise parameters whose declaration is
// not inline are passed over.
std::vector<ParamAssignment> parseParams(Tokenizer& tok, bool strict = true) {
    std::vector<ParamAssignment> params;
    while (tok.peek().kind == Token::String) {
        const Token decl = tok.take();
        ParamAssignment a;
        if (!parseDeclaration(decl, tok, a, strict)) {
            if (tok.peek().kind == Token::String || tok.peek().kind == Token::Number ||
                tok.peek().kind == Token::Open)
                parseValues(tok, decl, nullptr);
            continue;
        }
        parseValues(tok, decl, &a);
        params.push_back(std::move(a));
    }
    return params;
}

// Whatever follows a statement we pass over: numbers, strings and bracketed lists of them,
// dropped as they are read.
void skipArguments(Tokenizer& tok) {
    for (;;) {
        const Token& next = tok.peek();
        if (next.kind == Token::Word || next.kind == Token::End) return;
        if (next.kind == Token::Close) tok.fail(next, "']' without a '[' before it");
        if (next.kind != Token::Open) {
            tok.take();
            continue;
        }
        const Token open = tok.take();
        for (;;) {
            const Token& v = tok.peek();
            if (v.kind == Token::Close) break;
            if (v.kind != Token::Number && v.kind != Token::String)
                tok.fail(v, "expected ']' to close the '[' at " + tok.where(open));
            tok.take();
        }
        tok.take();
    }
}

Token expectString(Tokenizer& tok, const std::string& what) {
    Token t = tok.take();
    if (t.kind != Token::String) tok.fail(t, "expected " + what);
    return t;
}

std::string withThousands(long n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
        out += digits[k];
    }
    return out;
}

std::string handleOf(const std::string& reference) {
    return reference.substr(0, reference.find(':'));
}

// A search path list "dir:dir:@": '@' stands for the defaults and '&' for the list it replaces,
// relative folders are taken from the network file's folder. With unique, a folder already on
// the path is not added again (a second one would find nothing the first did not), so that
// "&:&" cannot double a path line after line.
std::vector<std::string> expandSearchPath(const std::string& filePath, const std::string& list,
                                          const std::vector<std::string>& defaults,
                                          const std::vector<std::string>& previous = {},
                                          bool unique = false) {
    const fs::path base = fs::path(filePath).parent_path();
    std::vector<std::string> path;
    std::set<std::string> seen;
    bool hadDefaults = false, hadPrevious = false;
    const auto add = [&](const std::string& dir) {
        if (!unique || seen.insert(dir).second) path.push_back(dir);
    };
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        const std::string dir = list.substr(start, end - start);
        if (dir == "@" && !(unique && hadDefaults)) {
            for (const std::string& d : defaults) add(d);
            hadDefaults = true;
        } else if (dir == "&" && !(unique && hadPrevious)) {
            for (const std::string& d : previous) add(d);
            hadPrevious = true;
        } else if (!dir.empty() && dir != "@" && dir != "&") {
            add(fs::path(dir).is_absolute() ? dir : (base / dir).string());
        }
        start = end + 1;
    }
    return path;
}

struct Scope {
    std::string origin;
    std::optional<std::string> identifier;
    std::vector<PatternStatement> patterns;
    std::optional<PatternStatement> bxdf;  // the last Bxdf of the block
    bool networkWithin = false;            // a nested block became a network
};

// The state of reading one scene: its blocks, what was skipped, the archives being read.
class SceneReader {
public:
    SceneReader(NetworkFile& file, bool followArchives, ReadBudget& budget)
        : m_file(file), m_followArchives(followArchives), m_budget(budget) {
        std::error_code ec;
        if (followArchives) m_reading.push_back(fs::weakly_canonical(file.path, ec).string());
    }

    void read(Tokenizer& tok) {
        if (m_scopes.empty()) m_scopes.push_back({m_file.path, {}, {}, {}, false});
        for (;;) {
            const Token t = tok.take();
            if (t.kind == Token::End) break;
            if (t.kind != Token::Word) tok.fail(t, "expected a statement (a RIB request name)");
            statement(tok, t);
        }
    }

    void finish() {
        while (!m_scopes.empty()) closeScope();
        if (!m_missingArchives.empty()) {
            std::string list;
            for (std::size_t k = 0; k < m_missingArchives.size() && k < 3; ++k)
                list += (k ? ", " : "") + m_missingArchives[k];
            if (m_missingArchives.size() > 3) list += ", ...";
            m_file.warnings.push_back(m_file.path + ": " +
                                      withThousands(long(m_missingArchives.size())) +
                                      (m_missingArchives.size() == 1 ? " archive" : " archives") +
                                      " not found and skipped: " + list);
        }
        if (m_skippedTotal > 0) m_file.skipped = skippedSummary();
    }

private:
    void statement(Tokenizer& tok, const Token& t) {
        const std::string& name = t.text;
        if (name == "Pattern" || name == "Bxdf") {
            PatternStatement p;
            p.origin = tok.where(t);
            p.type = expectString(tok, "the node type after " + name).text;
            p.handle = expectString(tok, "the handle after the node type").text;
            p.params = parseParams(tok, name == "Pattern");
            if (name == "Pattern")
                m_scopes.back().patterns.push_back(std::move(p));
            else
                m_scopes.back().bxdf = std::move(p);
        } else if (name == "Option") {
            option(tok);
        } else if (name == "Attribute") {
            const std::string category = expectString(tok, "the attribute name").text;
            std::vector<ParamAssignment> params = parseParams(tok, false);
            if (category != "identifier") return skipped("Attribute");
            for (ParamAssignment& a : params)
                if (a.name == "name" && a.type == "string" && a.strings.size() == 1)
                    m_scopes.back().identifier = a.strings[0];
        } else if (name == "AttributeBegin" || name == "WorldBegin" || name == "FrameBegin") {
            // The top level is a scope too, and is not counted.
            if (static_cast<std::int64_t>(m_scopes.size()) > m_budget.limits.nesting)
                tok.fail(t, name + ": more than " +
                                overLimit(m_budget.limits.nesting, "blocks open at once",
                                          "TESSERA_MAX_NESTING"));
            skipArguments(tok);
            m_scopes.push_back({tok.where(t), {}, {}, {}, false});
        } else if (name == "AttributeEnd" || name == "WorldEnd" || name == "FrameEnd") {
            skipArguments(tok);
            if (m_scopes.size() > 1)
                closeScope();
            else
                skipped(name);  // an end without its begin changes nothing here
        } else if (name == "ArchiveBegin") {
            const Token archive = expectString(tok, "the archive name after ArchiveBegin");
            skipArguments(tok);
            m_inlineArchives.insert(archive.text);
            skipped(name);
        } else if (name == "ReadArchive") {
            const Token archive = expectString(tok, "the archive file after ReadArchive");
            skipArguments(tok);
            readArchive(tok, archive);
        } else {
            skipArguments(tok);
            skipped(name);
        }
    }

    void option(Tokenizer& tok) {
        const std::string category = expectString(tok, "the option name after Option").text;
        if (category != "user" && category != "searchpath") {
            parseParams(tok, false);
            return skipped("Option \"" + category + "\"");
        }
        for (ParamAssignment& a : parseParams(tok, category == "user")) {
            if (category == "user") {
                m_file.userOptions.push_back(std::move(a));
            } else if (a.name == "rixplugin" || a.name == "archive" || a.name == "texture") {
                if (a.type != "string" || a.strings.size() != 1 || !a.numbers.empty())
                    throw Error(a.origin + ": expected \"string " + a.name + "\" [\"dir:dir:@\"]");
                checkSearchPathLength(a, static_cast<std::int64_t>(a.strings[0].size()));
                if (a.name == "rixplugin") {
                    m_file.pluginSearchPath = a.strings[0];
                } else if (a.name == "texture") {
                    m_file.textureSearchPath = a.strings[0];
                } else {
                    // '@', the default, is "" (the reading file's folder).
                    m_archivePath =
                        expandSearchPath(m_file.path, a.strings[0], {""}, m_archivePath, true);
                    std::int64_t length = -1;  // the entries and the colons between them
                    for (const std::string& dir : m_archivePath)
                        length += static_cast<std::int64_t>(dir.size()) + 1;
                    checkSearchPathLength(a, length);
                }
            }
        }
    }

    void checkSearchPathLength(const ParamAssignment& a, std::int64_t length) const {
        if (length > m_budget.limits.searchPathBytes)
            throw Error(a.origin + ": the " + a.name + " search path is " + std::to_string(length) +
                        " bytes long, more than " +
                        overLimit(m_budget.limits.searchPathBytes, "bytes",
                                  "TESSERA_MAX_SEARCHPATH_BYTES"));
    }

    void readArchive(Tokenizer& tok, const Token& archive) {
        if (!m_followArchives || m_inlineArchives.count(archive.text))
            return skipped("ReadArchive");
        const fs::path name(archive.text);
        std::vector<fs::path> candidates;
        if (name.is_absolute()) {
            candidates.push_back(name);
        } else {
            const fs::path here = fs::path(tok.path()).parent_path();
            const std::vector<std::string> dirs =
                m_archivePath.empty() ? std::vector<std::string>{""} : m_archivePath;
            for (const std::string& dir : dirs)
                candidates.push_back((dir.empty() ? here : fs::path(dir)) / name);
        }
        std::error_code ec;
        for (const fs::path& c : candidates) {
            if (!fs::is_regular_file(c, ec)) continue;
            const std::string key = fs::weakly_canonical(c, ec).string();
            if (std::find(m_reading.begin(), m_reading.end(), key) != m_reading.end())
                tok.fail(archive, "ReadArchive \"" + archive.text + "\" reads " + c.string() +
                                      ", which is already being read (archives in a cycle)");
            if (m_reading.size() >= 64)
                tok.fail(archive, "ReadArchive \"" + archive.text + "\": archives nested too deep");
            // Archives that read others more than once multiply: a few tiny files can ask for
            // billions of reads.
            if (++m_budget.archiveReads > m_budget.limits.archiveReads)
                tok.fail(archive,
                         "ReadArchive \"" + archive.text + "\": more than " +
                             overLimit(m_budget.limits.archiveReads, "archives read in all",
                                       "TESSERA_MAX_ARCHIVE_READS"));
            m_reading.push_back(key);
            FileSource source(c.string());
            Tokenizer inner(source, c.string(), m_budget);
            read(inner);
            m_reading.pop_back();
            return;
        }
        m_missingArchives.push_back(archive.text + " (" + tok.where(archive) + ")");
    }

    void skipped(const std::string& name) {
        ++m_skippedTotal;
        auto it = std::find_if(m_skipped.begin(), m_skipped.end(),
                               [&](const auto& e) { return e.first == name; });
        if (it == m_skipped.end())
            m_skipped.emplace_back(name, 1);
        else
            ++it->second;
    }

    std::string skippedSummary() const {
        std::vector<std::pair<std::string, long>> kinds = m_skipped;
        std::stable_sort(kinds.begin(), kinds.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        std::string text = "skipped " + withThousands(m_skippedTotal) +
                           (m_skippedTotal == 1 ? " statement: " : " statements: ");
        const std::size_t shown = std::min<std::size_t>(kinds.size(), 8);
        for (std::size_t k = 0; k < shown; ++k)
            text += (k ? ", " : "") + kinds[k].first + " \u00d7" + withThousands(kinds[k].second);
        if (kinds.size() > shown) text += ", ...";
        return text;
    }

    // A block that declares patterns or a Bxdf is a network, unless it only holds patterns that
    // nested networks use (a shared library of nodes).
    void closeScope() {
        Scope& s = m_scopes.back();
        const bool isNetwork = s.bxdf || (!s.patterns.empty() && !s.networkWithin);
        if (isNetwork) {
            m_file.networks.push_back(networkOf());
            for (Scope& outer : m_scopes) outer.networkWithin = true;
        }
        m_scopes.pop_back();
    }

    // The innermost block's network: its own patterns and the Bxdf, with what they reach
    // through connections among the patterns visible there (inner handles hide outer ones).
    ShadingNetwork networkOf() const {
        const Scope& s = m_scopes.back();
        ShadingNetwork net;
        net.origin = s.origin;
        for (auto it = m_scopes.rbegin(); it != m_scopes.rend(); ++it)
            if (it->identifier) {
                net.identifier = *it->identifier;
                break;
            }
        std::map<std::string, const PatternStatement*> visible;
        for (const Scope& scope : m_scopes)
            for (const PatternStatement& p : scope.patterns) visible[p.handle] = &p;
        std::vector<std::string> pending;
        for (const PatternStatement& p : s.patterns) pending.push_back(p.handle);
        if (s.bxdf) {
            net.bxdf = s.bxdf->handle, net.bxdfType = s.bxdf->type, net.bxdfParams = s.bxdf->params;
            for (const ParamAssignment& a : s.bxdf->params)
                if (a.reference)
                    for (const std::string& r : a.strings) {
                        net.consumed.push_back(r);
                        pending.push_back(handleOf(r));
                    }
        }
        std::set<std::string> reached;
        while (!pending.empty()) {
            const std::string handle = pending.back();
            pending.pop_back();
            const auto found = visible.find(handle);
            if (found == visible.end() || !reached.insert(handle).second) continue;
            for (const ParamAssignment& a : found->second->params)
                if (a.reference)
                    for (const std::string& r : a.strings) pending.push_back(handleOf(r));
        }
        for (const Scope& scope : m_scopes)
            for (const PatternStatement& p : scope.patterns)
                if (&scope == &s || (reached.count(p.handle) && visible.at(p.handle) == &p))
                    net.patterns.push_back(p);
        return net;
    }

    NetworkFile& m_file;
    bool m_followArchives;
    ReadBudget& m_budget;
    std::vector<Scope> m_scopes;
    std::vector<std::pair<std::string, long>> m_skipped;
    long m_skippedTotal = 0;
    std::vector<std::string> m_archivePath;
    std::vector<std::string> m_reading;
    std::set<std::string> m_inlineArchives;
    std::vector<std::string> m_missingArchives;
};

NetworkFile readScene(Source& source, const std::string& path, bool followArchives,
                      const ReadLimits& limits) {
    NetworkFile file;
    file.path = path;
    ReadBudget budget{limits};
    SceneReader reader(file, followArchives, budget);
    Tokenizer tok(source, path, budget);
    reader.read(tok);
    reader.finish();
    return file;
}

std::string listNetworks(const NetworkFile& file) {
    std::string list;
    for (const ShadingNetwork& n : file.networks) {
        if (!list.empty()) list += ", ";
        list += n.name().empty() ? "(unnamed, " + n.origin + ")" : n.name();
        if (!n.identifier.empty() && !n.bxdf.empty()) list += " (Bxdf " + n.bxdf + ")";
    }
    return list;
}

}  // namespace

std::string ShadingNetwork::name() const { return identifier.empty() ? bxdf : identifier; }

ReadLimits ReadLimits::fromEnvironment() {
    ReadLimits l;
    l.archiveReads = limitFromEnvironment("TESSERA_MAX_ARCHIVE_READS", l.archiveReads);
    l.bytes = limitFromEnvironment("TESSERA_MAX_SCENE_BYTES", l.bytes);
    l.tokenBytes = limitFromEnvironment("TESSERA_MAX_TOKEN_BYTES", l.tokenBytes);
    l.arrayValues = limitFromEnvironment("TESSERA_MAX_ARRAY_VALUES", l.arrayValues);
    l.nesting = limitFromEnvironment("TESSERA_MAX_NESTING", l.nesting);
    l.searchPathBytes = limitFromEnvironment("TESSERA_MAX_SEARCHPATH_BYTES", l.searchPathBytes);
    return l;
}

std::int64_t limitFromEnvironment(const char* variable, std::int64_t fallback) {
    const char* text = std::getenv(variable);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (*end != '\0' || errno == ERANGE || v < 1 || v > (std::int64_t(1) << 62) ||
        !std::isdigit(static_cast<unsigned char>(text[0])))
        throw Error(std::string(variable) + " expects a whole number from 1 to 2^62, got '" + text +
                    "'");
    return v;
}

NetworkFile parseNetworkText(const std::string& text, const std::string& path,
                             const ReadLimits& limits) {
    TextSource source(text);
    return readScene(source, path, false, limits);
}

NetworkFile readNetworkStream(std::istream& in, const std::string& path, const ReadLimits& limits) {
    StreamSource source(in);
    return readScene(source, path, false, limits);
}

NetworkFile readNetworkFile(const std::string& path, const ReadLimits& limits) {
    FileSource source(path);
    return readScene(source, path, true, limits);
}

const ShadingNetwork& chooseNetwork(const NetworkFile& file, const std::string& name) {
    if (name.empty()) {
        if (file.networks.size() == 1) return file.networks.front();
        if (file.networks.empty())
            throw Error(file.path + ": the network has no Pattern statements");
        throw Error(file.path + " holds " + std::to_string(file.networks.size()) +
                    " networks; pick one with --network NAME: " + listNetworks(file));
    }
    const ShadingNetwork* chosen = nullptr;
    int matches = 0;
    for (const ShadingNetwork& n : file.networks)
        if (n.identifier == name || n.bxdf == name) chosen = chosen ? chosen : &n, ++matches;
    if (matches == 1) return *chosen;
    if (matches > 1)
        throw Error(file.path + ": " + std::to_string(matches) + " networks are named '" + name +
                    "': " + listNetworks(file));
    throw Error(file.path + ": no network named '" + name + "' (the networks: " +
                (file.networks.empty() ? std::string("none") : listNetworks(file)) + ")");
}

std::string describeNetwork(const ShadingNetwork& n) {
    // Names are escaped, so that a tab or newline in one cannot add a column or a row.
    std::string line = n.identifier.empty() ? "-" : printable(n.identifier);
    line += "\t" + (n.bxdf.empty() ? std::string("-")
                                   : printable(n.bxdf) + " (" + printable(n.bxdfType) + ")");
    line +=
        "\t" + std::to_string(n.patterns.size()) + (n.patterns.size() == 1 ? " node" : " nodes");
    line += "\t";
    for (std::size_t k = 0; k < n.consumed.size(); ++k)
        line += (k ? ", " : "") + printable(n.consumed[k]);
    if (n.consumed.empty()) line += "-";
    return line;
}

std::vector<std::string> pluginSearchPath(const NetworkFile& file,
                                          const std::vector<std::string>& defaults) {
    if (!file.pluginSearchPath) return defaults;
    return expandSearchPath(file.path, *file.pluginSearchPath, defaults);
}

std::vector<std::string> textureSearchPath(const NetworkFile& file,
                                           const std::vector<std::string>& defaults) {
    std::vector<std::string> all = defaults;
    const std::string own = fs::path(file.path).parent_path().string();
    if (!own.empty()) all.push_back(own);  // (the working folder is searched in any case)
    if (!file.textureSearchPath) return all;
    return expandSearchPath(file.path, *file.textureSearchPath, all);
}

void applyUserOptions(const NetworkFile& file, RenderState& state) {
    for (const ParamAssignment& a : file.userOptions) {
        const std::string name = "user:" + a.name;
        const std::size_t count = a.numbers.size() + a.strings.size();
        if (count != 1 || a.reference || a.arraySize >= 0)
            throw Error(a.origin + ": expected one value for user option '" + a.name + "'");
        try {
            if (a.type == "int" && a.numbers.size() == 1 && holdsInt(a.numbers[0]))
                state.setInt(name, static_cast<int>(a.numbers[0]));
            else if (a.type == "float" && a.numbers.size() == 1)
                state.setFloat(name, static_cast<float>(a.numbers[0]));
            else if (a.type == "string" && a.strings.size() == 1)
                state.setString(name, a.strings[0]);
            else
                throw Error("user option '" + a.name + "' expects one " + a.type + " value");
        } catch (const Error& e) {
            throw Error(a.origin + ": " + e.what());
        }
    }
}

void buildNetwork(const ShadingNetwork& source, const std::string& path, Network& network) {
    // Several nodes without a plug-in (the renderer's own patterns, say) are named together;
    // a single one gets the loader's own message, which says where it looked.
    const std::vector<std::string> available = network.host().plugins().available();
    std::vector<std::string> missing;
    for (const PatternStatement& p : source.patterns)
        if (!std::binary_search(available.begin(), available.end(), p.type))
            missing.push_back(p.handle + " (" + p.type + ")");
    if (missing.size() > 1) {
        std::string list;
        for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
        std::string dirs;
        for (const std::string& d : network.host().plugins().searchPath())
            dirs += (dirs.empty() ? "" : ":") + d;
        throw Error(path + ": " + std::to_string(missing.size()) +
                    " nodes have no plug-in on the search path: " + list + " (searched " + dirs +
                    ")");
    }
    for (const PatternStatement& p : source.patterns)
        network.addNode(p.type, p.handle, p.params, p.origin);
    try {
        network.finalize();
    } catch (const Error& e) {
        const std::string what = e.what();
        // Connection errors carry their place already; a cycle belongs to the whole file.
        if (what.rfind(path + ":", 0) == 0) throw;
        throw Error(path + ": " + what);
    }
}

void buildNetwork(const NetworkFile& file, Network& network) {
    buildNetwork(chooseNetwork(file, ""), file.path, network);
}

}  // namespace tessera::host
