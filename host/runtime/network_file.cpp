#include "network_file.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <unordered_map>

#include "host.h"
#include "messages.h"
#include "numbers.h"
#include "scene_expressions.h"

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
    // Declare "name" "type": the types of names that parameters may then give alone.
    std::map<std::string, std::string> declared;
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
    bool binary = false;  // a binary-encoded number: value holds it, text is empty
    double value = 0;
};

// An ArchiveBegin block as read: its tokens, less the arguments of the statements that are
// skipped (geometry), replayed where a ReadArchive names it.
struct InlineArchive {
    std::string path;  // the file that defines it
    std::vector<Token> tokens;
};

bool isDelimiter(int c) {
    return c < 0 || std::isspace(c) || c == '[' || c == ']' || c == '"' || c == '#';
}

// The lexical form of RIB: words, strings, numbers, brackets and comments in ASCII, and the
// binary tokens that may stand among them, read as a stream so that a file of any size passes
// through a buffer of fixed size. Or the tokens of an inline archive, replayed.
class Tokenizer {
public:
    Tokenizer(Source& source, const std::string& path, ReadBudget& budget)
        : m_source(source), m_path(path), m_budget(budget) {}
    // Replays an inline archive; its tokens count towards the scene's bytes as they did when
    // read, so that expanding archives many times is bounded as reading files is.
    Tokenizer(const InlineArchive& archive, ReadBudget& budget)
        : m_source(s_empty), m_path(archive.path), m_budget(budget), m_replay(&archive) {}

    const std::string& path() const { return m_path; }
    const ReadLimits& limits() const { return m_budget.limits; }
    ReadBudget& budget() { return m_budget; }
    const std::map<std::string, std::string>& declared() const { return m_budget.declared; }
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
        if (m_replay) return replay(t);
        // Binary definitions make no token: the loop reads on past them, however many follow.
        while (!readToken(t)) {
        }
    }

    // False after a binary definition, which gives no token.
    bool readToken(Token& t) {
        t.text.clear();
        t.binary = false;
        if (m_arrayLeft > 0 || m_closeArray) return readArrayElement(t), true;
        skipBlanks();
        t.line = m_line, t.column = m_column;
        const int c = at();
        t.kind = Token::End;
        if (c < 0) return true;
        if (c >= 0x80) return readBinary(t);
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
        return true;
    }

    void skipBlanks() {
        for (;;) {  // blanks and comments, ## structural comments among them
            while (at() >= 0 && std::isspace(at())) advance();
            if (at() != '#') break;
            while (at() >= 0 && at() != '\n') advance();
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

    void replay(Token& t) {
        if (m_index == m_replay->tokens.size()) {
            t = Token{};
            return;
        }
        t = m_replay->tokens[m_index++];
        m_line = t.line, m_column = t.column;
        m_budget.bytes += t.binary ? 5 : static_cast<std::int64_t>(t.text.size()) + 1;
        if (m_budget.bytes > m_budget.limits.bytes) failTooLong();
    }

    // Binary RIB: a byte with its top bit set starts an encoded token. Its payload is raw bytes,
    // so it moves the column but never the line.
    int rawByte(const Token& t) {
        const int c = at();
        if (c < 0) fail(t, "the binary RIB ends inside a token");
        ++m_column, ++m_pos;
        return c;
    }
    std::uint64_t bigEndian(const Token& t, int bytes) {
        std::uint64_t v = 0;
        for (int k = 0; k < bytes; ++k) v = v << 8 | static_cast<std::uint64_t>(rawByte(t));
        return v;
    }
    // The text of a binary number is written only when a message needs it (numberOf): most
    // binary numbers are geometry, passed over.
    void setNumber(Token& t, double v) {
        t.kind = Token::Number;
        t.binary = true;
        t.value = v;
    }
    void readBinaryString(Token& t, std::uint64_t length) {
        t.kind = Token::String;
        for (std::uint64_t k = 0; k < length; ++k) append(t, rawByte(t));
    }
    bool readBinary(Token& t) {
        const int code = rawByte(t);
        if (code <= 0x8f) {  // integers and fixed point: w + 1 bytes, the last d after the point
            const int bytes = (code & 3) + 1, fraction = (code >> 2) & 3;
            const std::uint64_t raw = bigEndian(t, bytes);
            const std::uint64_t sign = std::uint64_t(1) << (8 * bytes - 1);
            const double whole =
                raw & sign ? double(std::int64_t(raw) - std::int64_t(sign << 1)) : double(raw);
            return setNumber(t, std::ldexp(whole, -8 * fraction)), true;
        }
        if (code <= 0x9f) return readBinaryString(t, static_cast<std::uint64_t>(code - 0x90)), true;
        if (code <= 0xa3) return readBinaryString(t, bigEndian(t, code - 0xa0 + 1)), true;
        if (code == 0xa4) return setNumber(t, ieeeFloat(t)), true;
        if (code == 0xa5) {
            const std::uint64_t bits = bigEndian(t, 8);
            double v;
            std::memcpy(&v, &bits, sizeof v);
            return setNumber(t, v), true;
        }
        if (code == 0xa6) {  // a request defined before
            const int request = rawByte(t);
            if (m_requests[static_cast<std::size_t>(request)].empty())
                fail(t, "binary RIB request " + std::to_string(request) +
                            " is used before it is defined");
            t.kind = Token::Word;
            t.text = m_requests[static_cast<std::size_t>(request)];
            return true;
        }
        if (code >= 0xc8 && code <= 0xcb) {  // a float array, its length first
            m_arrayLeft = bigEndian(t, code - 0xc8 + 1);
            m_closeArray = true;
            t.kind = Token::Open;
            return true;
        }
        if (code == 0xcc) {  // defines a request: its code, then its name as a string
            const int request = rawByte(t);
            const Token name = definedString(t);
            m_requests[static_cast<std::size_t>(request)] = name.text;
            return false;
        }
        if (code == 0xcd || code == 0xce) {  // defines a string: its number, then the string
            const std::uint64_t number = bigEndian(t, code - 0xcd + 1);
            m_strings[number] = definedString(t).text;
            return false;
        }
        if (code == 0xcf || code == 0xd0) {  // a string defined before
            const std::uint64_t number = bigEndian(t, code - 0xcf + 1);
            const auto found = m_strings.find(number);
            if (found == m_strings.end())
                fail(t, "binary RIB string " + std::to_string(number) +
                            " is used before it is defined");
            t.kind = Token::String;
            t.text = found->second;
            return true;
        }
        char byte[16];
        std::snprintf(byte, sizeof byte, "0x%02x", code);
        fail(t, std::string("the byte ") + byte + " starts no binary RIB token");
    }
    // The string a binary definition gives, encoded or in quotes; read here, not as any token,
    // so that definitions cannot nest.
    Token definedString(const Token& at) {
        Token s;
        skipBlanks();
        s.line = m_line, s.column = m_column;
        const int c = this->at();
        if (c >= 0x90 && c <= 0xa3) {
            const int code = rawByte(at);
            readBinaryString(s, code <= 0x9f ? static_cast<std::uint64_t>(code - 0x90)
                                             : bigEndian(at, code - 0xa0 + 1));
        } else if (c == '"') {
            readString(s);
        }
        if (s.kind != Token::String || s.text.empty())
            fail(at, "expected the string a binary RIB definition gives");
        return s;
    }
    double ieeeFloat(const Token& t) {
        const std::uint32_t bits = static_cast<std::uint32_t>(bigEndian(t, 4));
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    void readArrayElement(Token& t) {
        t.line = m_line, t.column = m_column;
        if (m_arrayLeft == 0) {
            m_closeArray = false;
            t.kind = Token::Close;
            return;
        }
        --m_arrayLeft;
        setNumber(t, ieeeFloat(t));
    }

    // The source of a replay, never read.
    struct NoSource final : Source {
        std::size_t read(char*, std::size_t) override { return 0; }
    };
    static inline NoSource s_empty;

    Source& m_source;
    std::string m_path;
    std::vector<char> m_buffer = std::vector<char>(1 << 16);
    std::size_t m_pos = 0, m_size = 0;
    ReadBudget& m_budget;
    bool m_cut = false;  // the byte limit ended the last block
    int m_line = 1, m_column = 1;
    Token m_next;
    bool m_peeked = false;
    const InlineArchive* m_replay = nullptr;
    std::size_t m_index = 0;  // the next token replayed
    // Binary RIB: definitions (per stream) and the float array being read.
    std::array<std::string, 256> m_requests;
    std::unordered_map<std::uint64_t, std::string> m_strings;
    std::uint64_t m_arrayLeft = 0;
    bool m_closeArray = false;
};

double numberOf(const Token& t, const Tokenizer& tok) {
    if (t.binary) {
        if (!std::isfinite(t.value) || std::fabs(t.value) > 3.4028234663852886e38) {
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", t.value);
            tok.fail(t, std::string("a binary RIB number out of the float range (") + text + ")");
        }
        return t.value;
    }
    double value = 0;
    const NumberText read = host::readNumber(t.text, &value);
    if (read != NumberText::Number) tok.fail(t, numberProblem(t.text, read));
    return value;
}

// The names a parameter may give without a type because the standard declares them (and the
// renderer's own bookkeeping names that exporters write on every node).
const char* predeclaredType(const std::string& name) {
    static const std::map<std::string, const char*> types = {
        {"P", "point"},
        {"Pz", "float"},
        {"Pw", "hpoint"},
        {"N", "normal"},
        {"Np", "normal"},
        {"Cs", "color"},
        {"Os", "color"},
        {"s", "float"},
        {"t", "float"},
        {"st", "float[2]"},
        {"width", "float"},
        {"constantwidth", "float"},
        {"Ka", "float"},
        {"Kd", "float"},
        {"Ks", "float"},
        {"Kr", "float"},
        {"roughness", "float"},
        {"specularcolor", "color"},
        {"intensity", "float"},
        {"lightcolor", "color"},
        {"from", "point"},
        {"to", "point"},
        {"coneangle", "float"},
        {"conedeltaangle", "float"},
        {"beamdistribution", "float"},
        {"fov", "float"},
        {"texturename", "string"},
        {"filename", "string"},
        {"__instanceid", "string"},
        {"__materialid", "string"},
        {"__faceindex", "int"},
        {"name", "string"},
        {"__handleid", "string"},
    };
    const auto found = types.find(name);
    return found == types.end() ? nullptr : found->second;
}

bool isStorageClass(const std::string& w) {
    return w == "uniform" || w == "varying" || w == "constant" || w == "vertex" ||
           w == "facevarying" || w == "facevertex";
}

// "reference color[2] inputColor" -> reference, type, array size, name. A name alone takes the
// type an earlier Declare or the standard gives it. False when the text is none of these (a name
// declared elsewhere, in a statement we only pass over).
bool parseDeclaration(const Token& t, const Tokenizer& tok, ParamAssignment& a, bool strict) {
    std::istringstream words(t.text);
    std::vector<std::string> parts;
    for (std::string w; words >> w;) parts.push_back(w);
    a.origin = tok.where(t);
    std::size_t k = 0;
    if (k < parts.size() && parts[k] == "reference") a.reference = true, ++k;
    if (parts.size() - k == 1) {  // untyped: the declared type, storage class and all
        const auto declared = tok.declared().find(parts[k]);
        const char* standard = predeclaredType(parts[k]);
        if (declared == tok.declared().end() && !standard) {
            if (!strict) return false;
            tok.fail(t, "\"" + t.text +
                            "\" has no type and no Declare or the standard gives it one: "
                            "expected a parameter declaration \"[reference] type name\"");
        }
        std::istringstream type(declared != tok.declared().end() ? declared->second : standard);
        const std::string name = parts[k];
        parts.resize(k);
        for (std::string w; type >> w;) parts.push_back(w);
        parts.push_back(name);
    }
    while (k < parts.size() && isStorageClass(parts[k])) ++k;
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
    std::optional<PatternStatement> bxdf;  // the Bxdf of the block's current material
    bool networkWithin = false;            // a nested block became a network
    bool bxdfShaded = false;               // geometry followed that Bxdf
    std::size_t shadedAt = 0;              // how many patterns the block had when it did
    std::size_t ownFrom = 0;  // the block's patterns before this belong to a material listed
};

// One IfBegin block being read.
struct Conditional {
    bool outerActive = true;  // whether the block that holds it is read
    bool taken = false;       // a branch of it was read already
    bool active = false;      // whether the current branch is read
    std::string origin;       // where its IfBegin is
};

// The requests that make geometry: each gives the current Bxdf a surface to shade.
bool isGeometry(const std::string& name) {
    static const std::set<std::string> names = {
        "Polygon", "GeneralPolygon", "PointsPolygons", "PointsGeneralPolygons",
        "Patch",   "PatchMesh",      "NuPatch",        "SubdivisionMesh",
        "Sphere",  "Cone",           "Cylinder",       "HierarchicalSubdivisionMesh",
        "Disk",    "Torus",          "Hyperboloid",    "Paraboloid",
        "Points",  "Curves",         "Blobby",         "Procedural",
        "Volume",  "Geometry",       "Procedural2",    "ObjectInstance"};
    return names.count(name) > 0;
}

// Statements that carry nothing a preview could ever use: passed over without being counted, so
// that the summary of what was skipped names only what a preview leaves out.
bool isQuiet(const std::string& name) {
    return name == "version" || name == "TransformBegin" || name == "TransformEnd";
}

// The statements whose arguments the reader uses; an inline archive keeps only theirs.
bool keepsArguments(const std::string& name) {
    static const std::set<std::string> names = {
        "Pattern", "Bxdf",   "Option",      "Attribute",    "Declare",    "Format",
        "IfBegin", "ElseIf", "ReadArchive", "ArchiveBegin", "Procedural", "Procedural2"};
    return names.count(name) > 0;
}

// A user option's value as text, for variables and conditions.
std::string valueText(const ParamAssignment& a) {
    std::string text;
    for (const std::string& s : a.strings) text += (text.empty() ? "" : " ") + s;
    for (double v : a.numbers) {
        char number[32];
        std::snprintf(number, sizeof number, "%.9g", v);
        text += (text.empty() ? "" : " ") + std::string(number);
    }
    return text;
}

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
        if (!m_conditions.empty())
            m_file.warnings.push_back(m_conditions.front().origin +
                                      ": IfBegin has no IfEnd; the scene ends inside it");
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
    bool active() const { return m_conditions.empty() || m_conditions.back().active; }

    void statement(Tokenizer& tok, const Token& t) {
        const std::string& name = t.text;
        if (name == "IfBegin" || name == "ElseIf" || name == "Else" || name == "IfEnd")
            return conditional(tok, t);
        if (!active()) return skipArguments(tok);  // a branch not taken: as if not written
        if (isGeometry(name)) shade(m_scopes.back());
        if (name == "Pattern" || name == "Bxdf") {
            PatternStatement p;
            p.origin = tok.where(t);
            p.type = expectString(tok, "the node type after " + name).text;
            p.handle = expectString(tok, "the handle after the node type").text;
            p.params = parseParams(tok, name == "Pattern");
            if (name == "Pattern")
                m_scopes.back().patterns.push_back(std::move(p));
            else
                bxdf(std::move(p));
        } else if (name == "Option") {
            option(tok);
        } else if (name == "Attribute") {
            const std::string category = expectString(tok, "the attribute name").text;
            std::vector<ParamAssignment> params = parseParams(tok, false);
            if (category != "identifier") return skipped("Attribute");
            for (ParamAssignment& a : params)
                if (a.name == "name" && a.type == "string" && a.strings.size() == 1)
                    m_scopes.back().identifier = a.strings[0];
        } else if (name == "Declare") {
            const Token declared = expectString(tok, "the name after Declare");
            const Token type =
                expectString(tok, "the type after Declare \"" + declared.text + "\"");
            skipArguments(tok);
            m_budget.declared[declared.text] = type.text;
        } else if (name == "Format") {
            format(tok, t);
        } else if (name == "AttributeBegin" || name == "WorldBegin" || name == "FrameBegin") {
            checkNesting(tok, t);
            skipArguments(tok);
            m_scopes.push_back({tok.where(t), {}, {}, {}, false});
        } else if (name == "AttributeEnd" || name == "WorldEnd" || name == "FrameEnd") {
            skipArguments(tok);
            if (m_scopes.size() > 1)
                closeScope();
            else
                skipped(name);  // an end without its begin changes nothing here
        } else if (name == "ArchiveBegin") {
            recordArchive(tok);
        } else if (name == "ReadArchive") {
            const Token archive = expectString(tok, "the archive file after ReadArchive");
            skipArguments(tok);
            readArchive(tok, archive, expand(tok.where(archive), archive.text));
        } else if (name == "Procedural" || name == "Procedural2") {
            procedural(tok, t);
        } else {
            skipArguments(tok);
            if (!isQuiet(name)) skipped(name);
        }
    }

    // The top level is a block too, and is not counted; nor is an IfBegin's.
    void checkNesting(Tokenizer& tok, const Token& t) const {
        if (static_cast<std::int64_t>(m_scopes.size() + m_conditions.size()) >
            m_budget.limits.nesting)
            tok.fail(t, t.text + ": more than " +
                            overLimit(m_budget.limits.nesting, "blocks open at once",
                                      "TESSERA_MAX_NESTING"));
    }

    // Geometry after a Bxdf is its surface: the patterns declared after it belong to the block's
    // next material, if another Bxdf follows.
    static void shade(Scope& s) {
        if (!s.bxdf || s.bxdfShaded) return;
        s.bxdfShaded = true;
        s.shadedAt = s.patterns.size();
    }

    // A second Bxdf in a block after geometry was given the first: the first is a material of
    // its own, listed now with the patterns declared before its geometry.
    void bxdf(PatternStatement p) {
        Scope& s = m_scopes.back();
        if (s.bxdf && s.bxdfShaded) {
            m_file.networks.push_back(networkOf(s.shadedAt));
            for (Scope& outer : m_scopes) outer.networkWithin = true;
            s.ownFrom = s.shadedAt;
        }
        s.bxdf = std::move(p);
        s.bxdfShaded = false;
    }

    void format(Tokenizer& tok, const Token& t) {
        std::vector<double> size;
        while (tok.peek().kind == Token::Number) size.push_back(numberOf(tok.take(), tok));
        skipArguments(tok);
        const auto fits = [](double v) { return v >= 1 && v <= 16384 && v == std::floor(v); };
        if (size.size() < 2 || !fits(size[0]) || !fits(size[1])) {
            m_file.warnings.push_back(tok.where(t) +
                                      ": Format expects a width and height, whole numbers from 1 "
                                      "to 16384; the scene's image size is not used");
            return;
        }
        m_file.format = std::make_pair(int(size[0]), int(size[1]));
    }

    void conditional(Tokenizer& tok, const Token& t) {
        const std::string& name = t.text;
        std::optional<Token> expression;
        if (name == "IfBegin" || name == "ElseIf")
            expression = expectString(tok, "the condition after " + name);
        skipArguments(tok);
        if (name == "IfBegin") {
            checkNesting(tok, t);
            m_conditions.push_back({active(), false, false, tok.where(t)});
        } else if (m_conditions.empty()) {
            return skipped(name);  // no IfBegin before it
        }
        Conditional& c = m_conditions.back();
        if (name == "IfEnd") {
            m_conditions.pop_back();
        } else if (name == "Else") {
            c.active = c.outerActive && !c.taken;
            c.taken = true;
        } else {
            c.active = c.outerActive && !c.taken && holds(tok, t, *expression);
            c.taken = c.taken || c.active;
        }
    }

    bool holds(const Tokenizer& tok, const Token& statement, const Token& expression) {
        const Condition c = evaluateCondition(expression.text, lookup());
        if (!c.understood)
            m_file.warnings.push_back(
                tok.where(expression) + ": " + statement.text + " \"" + expression.text +
                "\": a form not read " + c.problem +
                " (read are defined(), ==, !=, !, &&, ||, $name, literals and parentheses); its "
                "block is read");
        return c.value;
    }

    // Variables: the environment, then Option "user" as read so far ("user:NAME" only the
    // option).
    VariableLookup lookup() const {
        return [this](const std::string& name) -> std::optional<std::string> {
            const bool user = name.rfind("user:", 0) == 0;
            if (!user)
                if (const char* value = std::getenv(name.c_str())) return std::string(value);
            const std::string option = user ? name.substr(5) : name;
            const auto& options = m_file.userOptions;
            for (auto it = options.rbegin(); it != options.rend(); ++it)
                if (it->name == option) return valueText(*it);
            return std::nullopt;
        };
    }

    std::string expand(const std::string& origin, const std::string& text) {
        std::vector<std::string> unset;
        std::string out = expandVariables(text, lookup(), &unset);
        for (const std::string& name : unset)
            if (m_unsetWarned.insert(name).second)
                m_file.warnings.push_back(origin + ": ${" + name +
                                          "} is set neither in the environment nor by Option "
                                          "\"user\"; it is left as written");
        return out;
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
                a.strings[0] = expand(a.origin, a.strings[0]);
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

    // ArchiveBegin "name" ... ArchiveEnd: kept to be read where a ReadArchive names it, with
    // the statements that are skipped reduced to their names.
    void recordArchive(Tokenizer& tok) {
        const Token name = expectString(tok, "the archive name after ArchiveBegin");
        skipArguments(tok);
        auto archive = std::make_shared<InlineArchive>();
        archive->path = tok.path();
        int depth = 0;
        for (;;) {
            Token t = tok.take();
            if (t.kind == Token::End)
                tok.fail(name, "ArchiveBegin \"" + name.text + "\" has no ArchiveEnd");
            const bool word = t.kind == Token::Word;
            if (word && t.text == "ArchiveBegin") ++depth;
            if (word && t.text == "ArchiveEnd" && depth-- == 0) break;
            const bool skipsArguments = word && !keepsArguments(t.text);
            archive->tokens.push_back(std::move(t));
            if (skipsArguments) skipArguments(tok);
        }
        skipArguments(tok);
        m_inlineArchives[name.text] = std::move(archive);
    }

    // Procedural "DelayedReadArchive" ["file" ...] and Procedural2 "DelayedReadArchive2" ...
    // "string filename" ["file"] name archives that are read as ReadArchive is; other
    // procedurals make geometry only.
    void procedural(Tokenizer& tok, const Token& t) {
        const Token kind = expectString(tok, "the procedural's name after " + t.text);
        std::string file;
        if (t.text == "Procedural" && kind.text == "DelayedReadArchive" &&
            tok.peek().kind == Token::Open) {
            const Token open = tok.take();
            if (tok.peek().kind == Token::String) file = tok.take().text;
            while (tok.peek().kind == Token::String || tok.peek().kind == Token::Number) tok.take();
            if (tok.take().kind != Token::Close) tok.fail(open, "expected ']' to close this '['");
        } else if (t.text == "Procedural2" && kind.text == "DelayedReadArchive2") {
            if (tok.peek().kind == Token::String) tok.take();  // the bound's function
            for (const ParamAssignment& a : parseParams(tok, false))
                if (a.name == "filename" && a.strings.size() == 1) file = a.strings[0];
        }
        skipArguments(tok);
        if (file.empty()) return skipped(t.text);
        readArchive(tok, kind, expand(tok.where(kind), file));
    }

    // Counts one more archive read at `at`, refusing cycles, depth and the read limit.
    void enterArchive(Tokenizer& tok, const Token& at, const std::string& name,
                      const std::string& key, const std::string& what) {
        if (std::find(m_reading.begin(), m_reading.end(), key) != m_reading.end())
            tok.fail(at, "ReadArchive \"" + name + "\" reads " + what +
                             ", which is already being read (archives in a cycle)");
        if (m_reading.size() >= 64)
            tok.fail(at, "ReadArchive \"" + name + "\": archives nested too deep");
        // Archives that read others more than once multiply: a few tiny files can ask for
        // billions of reads.
        if (++m_budget.archiveReads > m_budget.limits.archiveReads)
            tok.fail(at, "ReadArchive \"" + name + "\": more than " +
                             overLimit(m_budget.limits.archiveReads, "archives read in all",
                                       "TESSERA_MAX_ARCHIVE_READS"));
        m_reading.push_back(key);
    }

    // An inline archive of that name, else a file along the archive search path. Either is read
    // inside the current block, as if written there.
    void readArchive(Tokenizer& tok, const Token& at, const std::string& name) {
        const auto inlined = m_inlineArchives.find(name);
        if (inlined != m_inlineArchives.end()) {
            const std::shared_ptr<const InlineArchive> archive = inlined->second;
            enterArchive(tok, at, name, "ArchiveBegin \"" + name + "\"",
                         "the inline archive \"" + name + "\"");
            Tokenizer inner(*archive, m_budget);
            read(inner);
            m_reading.pop_back();
            return;
        }
        if (!m_followArchives) return skipped("ReadArchive");
        const fs::path file(name);
        std::vector<fs::path> candidates;
        if (file.is_absolute()) {
            candidates.push_back(file);
        } else {
            const fs::path here = fs::path(tok.path()).parent_path();
            const std::vector<std::string> dirs =
                m_archivePath.empty() ? std::vector<std::string>{""} : m_archivePath;
            for (const std::string& dir : dirs)
                candidates.push_back((dir.empty() ? here : fs::path(dir)) / file);
        }
        std::error_code ec;
        for (const fs::path& c : candidates) {
            if (!fs::is_regular_file(c, ec)) continue;
            enterArchive(tok, at, name, fs::weakly_canonical(c, ec).string(), c.string());
            FileSource source(c.string());
            Tokenizer inner(source, c.string(), m_budget);
            read(inner);
            m_reading.pop_back();
            return;
        }
        m_missingArchives.push_back(name + " (" + tok.where(at) + ")");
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
        const bool isNetwork = s.bxdf || (s.patterns.size() > s.ownFrom && !s.networkWithin);
        if (isNetwork) {
            m_file.networks.push_back(networkOf(s.patterns.size()));
            for (Scope& outer : m_scopes) outer.networkWithin = true;
        }
        m_scopes.pop_back();
    }

    // The innermost block's network: its own patterns and the Bxdf, with what they reach
    // through connections among the patterns visible there (inner handles hide outer ones).
    // The block's own patterns are those from ownFrom up to ownTo (declared before the material's
    // geometry); those of its earlier materials count as outer ones, later ones are not seen.
    ShadingNetwork networkOf(std::size_t ownTo) const {
        const Scope& s = m_scopes.back();
        ShadingNetwork net;
        net.origin = s.origin;
        for (auto it = m_scopes.rbegin(); it != m_scopes.rend(); ++it)
            if (it->identifier) {
                net.identifier = *it->identifier;
                break;
            }
        const auto seen = [&](const Scope& scope) {
            return &scope == &s ? ownTo : scope.patterns.size();
        };
        std::map<std::string, const PatternStatement*> visible;
        for (const Scope& scope : m_scopes)
            for (std::size_t k = 0; k < seen(scope); ++k)
                visible[scope.patterns[k].handle] = &scope.patterns[k];
        std::vector<std::string> pending;
        for (std::size_t k = s.ownFrom; k < ownTo; ++k) pending.push_back(s.patterns[k].handle);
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
            for (std::size_t k = 0; k < seen(scope); ++k) {
                const PatternStatement& p = scope.patterns[k];
                const bool own = &scope == &s && k >= s.ownFrom;
                if (own || (reached.count(p.handle) && visible.at(p.handle) == &p))
                    net.patterns.push_back(p);
            }
        return net;
    }

    NetworkFile& m_file;
    bool m_followArchives;
    ReadBudget& m_budget;
    std::vector<Scope> m_scopes;
    std::vector<Conditional> m_conditions;
    std::vector<std::pair<std::string, long>> m_skipped;
    long m_skippedTotal = 0;
    std::vector<std::string> m_archivePath;
    std::vector<std::string> m_reading;  // files (canonical) and inline archives being read
    std::map<std::string, std::shared_ptr<const InlineArchive>> m_inlineArchives;
    std::vector<std::string> m_missingArchives;
    std::set<std::string> m_unsetWarned;  // variables with no value, each warned of once
};

NetworkFile readScene(Source& source, const std::string& path, bool followArchives,
                      const ReadLimits& limits) {
    NetworkFile file;
    file.path = path;
    ReadBudget budget{limits, 0, 0, {}};
    SceneReader reader(file, followArchives, budget);
    Tokenizer tok(source, path, budget);
    reader.read(tok);
    reader.finish();
    return file;
}

std::string listNetworks(const NetworkFile& file) {
    std::string list;
    for (std::size_t k = 0; k < file.networks.size(); ++k) {
        const ShadingNetwork& n = file.networks[k];
        const std::string name = networkName(file, k);
        if (!list.empty()) list += ", ";
        list += name.empty() ? "(unnamed, " + n.origin + ")" : name;
        if (!n.bxdf.empty() && name != n.bxdf) list += " (Bxdf " + n.bxdf + ")";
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
    for (std::size_t k = 0; k < file.networks.size(); ++k)
        if (networkName(file, k) == name) return file.networks[k];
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

std::string networkName(const NetworkFile& file, std::size_t index) {
    const ShadingNetwork& n = file.networks.at(index);
    const std::string base = n.name();
    std::size_t sameBase = 0, place = 0, sameBxdf = 0;
    bool bxdfIsAName = false;
    for (std::size_t k = 0; k < file.networks.size(); ++k) {
        const ShadingNetwork& o = file.networks[k];
        if (o.name() == base) ++sameBase, place = k <= index ? sameBase : place;
        if (o.bxdf == n.bxdf) ++sameBxdf;
        if (k != index && o.name() == n.bxdf) bxdfIsAName = true;
    }
    if (sameBase == 1) return base;
    if (!n.bxdf.empty() && sameBxdf == 1 && !bxdfIsAName) return n.bxdf;
    return base + "#" + std::to_string(place);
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
        // "type[n] name" holds n values; "type name" one.
        const std::size_t expected = a.arraySize >= 0 ? std::size_t(a.arraySize) : 1;
        if (count != expected || count == 0 || a.reference)
            throw Error(
                a.origin + ": expected " +
                (expected == 1 ? std::string("one value") : std::to_string(expected) + " values") +
                " for user option '" + a.name + "'");
        try {
            if (a.type == "int" && a.strings.empty()) {
                std::vector<int> ints;
                for (double v : a.numbers) {
                    if (!holdsInt(v))
                        throw Error("user option '" + a.name + "' expects whole numbers");
                    ints.push_back(static_cast<int>(v));
                }
                if (ints.size() == 1)
                    state.setInt(name, ints[0]);
                else
                    state.setInts(name, ints);
            } else if (a.type == "float" && a.strings.empty()) {
                const std::vector<float> floats(a.numbers.begin(), a.numbers.end());
                if (floats.size() == 1)
                    state.setFloat(name, floats[0]);
                else
                    state.setFloats(name, floats);
            } else if (a.type == "string" && a.numbers.empty()) {
                if (a.strings.size() == 1)
                    state.setString(name, a.strings[0]);
                else
                    state.setStrings(name, a.strings);
            } else {
                throw Error("user option '" + a.name + "' expects " +
                            (expected == 1 ? "one " + a.type + " value"
                                           : std::to_string(expected) + " " + a.type + " values"));
            }
        } catch (const Error& e) {
            throw Error(a.origin + ": " + e.what());
        }
    }
}

namespace {

// The handles reached from roots (themselves included) through the connections among the
// network's patterns; the connections of the nodes in cut are not followed.
std::set<std::string> upstreamOf(const ShadingNetwork& n, std::vector<std::string> pending,
                                 const std::set<std::string>& cut) {
    std::map<std::string, const PatternStatement*> byHandle;
    for (const PatternStatement& p : n.patterns) byHandle.emplace(p.handle, &p);
    std::set<std::string> reached;
    while (!pending.empty()) {
        const std::string handle = pending.back();
        pending.pop_back();
        if (!reached.insert(handle).second || cut.count(handle)) continue;
        const auto found = byHandle.find(handle);
        if (found == byHandle.end()) continue;
        for (const ParamAssignment& a : found->second->params)
            if (a.reference)
                for (const std::string& r : a.strings) pending.push_back(handleOf(r));
    }
    return reached;
}

// "PxrManifold2D (m), PxrRemap (r1, r2)": each type once, with its nodes.
std::string byType(const std::vector<const PatternStatement*>& nodes) {
    std::vector<std::pair<std::string, std::string>> types;  // type, handles
    for (const PatternStatement* p : nodes) {
        auto it = std::find_if(types.begin(), types.end(),
                               [&](const auto& t) { return t.first == p->type; });
        if (it == types.end())
            types.emplace_back(p->type, p->handle);
        else
            it->second += ", " + p->handle;
    }
    std::string list;
    for (const auto& [type, handles] : types)
        list += (list.empty() ? "" : ", ") + type + " (" + handles + ")";
    return list;
}

// Names starting with "__" are the renderer's own bookkeeping (__instanceid, which exporters
// write on every node), not inputs of the node.
bool isBookkeeping(const ParamAssignment& a) { return a.name.rfind("__", 0) == 0; }

}  // namespace

std::vector<std::string> buildNetwork(const ShadingNetwork& source, const std::string& path,
                                      Network& network, const BuildOptions& options) {
    std::vector<std::string> roots, everything;
    for (const PatternStatement& p : source.patterns) everything.push_back(p.handle);
    for (const std::string& o : options.outputs) roots.push_back(handleOf(o));
    // An output of no node of the network is left for the run to name; everything is built.
    const bool all =
        roots.empty() || std::any_of(roots.begin(), roots.end(), [&](const std::string& r) {
            return std::find(everything.begin(), everything.end(), r) == everything.end();
        });
    if (all) roots = everything;
    std::set<std::string> wanted = upstreamOf(source, roots, {});

    const std::vector<std::string> available = network.host().plugins().available();
    std::vector<const PatternStatement*> missing;
    std::set<std::string> leftOut;
    for (const PatternStatement& p : source.patterns)
        if (wanted.count(p.handle) &&
            !std::binary_search(available.begin(), available.end(), p.type))
            missing.push_back(&p);
    std::vector<std::string> warnings;
    if (!missing.empty() && options.missingUnconnected) {
        // The shown node itself cannot be left out: loading it names what is missing.
        for (const PatternStatement* p : missing)
            if (all || std::find(roots.begin(), roots.end(), p->handle) == roots.end())
                leftOut.insert(p->handle);
        wanted = upstreamOf(source, roots, leftOut);
    } else if (missing.size() > 1) {
        // A single one gets the loader's own message, which says where it looked.
        std::string dirs;
        for (const std::string& d : network.host().plugins().searchPath())
            dirs += (dirs.empty() ? "" : ":") + d;
        throw Error(path + ": " + std::to_string(missing.size()) +
                    " nodes have no plug-in on the search path: " + byType(missing) +
                    " (searched " + dirs + "; --missing unconnected leaves them out)");
    }

    std::vector<const PatternStatement*> unbuilt;
    std::string cutInputs;
    for (const PatternStatement& p : source.patterns) {
        if (leftOut.count(p.handle)) unbuilt.push_back(&p);
        if (!wanted.count(p.handle) || leftOut.count(p.handle)) continue;
        std::vector<ParamAssignment> params;
        for (const ParamAssignment& a : p.params) {
            const bool cut = a.reference && std::any_of(a.strings.begin(), a.strings.end(),
                                                        [&](const std::string& r) {
                                                            return leftOut.count(handleOf(r)) > 0;
                                                        });
            if (cut) cutInputs += (cutInputs.empty() ? "" : ", ") + p.handle + "." + a.name;
            if (!cut && !isBookkeeping(a)) params.push_back(a);
        }
        network.addNode(p.type, p.handle, params, p.origin);
    }
    if (!unbuilt.empty())
        warnings.push_back(path + ": nodes with no plug-in are left out: " + byType(unbuilt) +
                           "; the inputs they feed take their defaults: " +
                           (cutInputs.empty() ? std::string("none") : cutInputs));
    try {
        network.finalize();
    } catch (const Error& e) {
        const std::string what = e.what();
        // Connection errors carry their place already; a cycle belongs to the whole file.
        if (what.rfind(path + ":", 0) == 0) throw;
        throw Error(path + ": " + what);
    }
    return warnings;
}

void buildNetwork(const ShadingNetwork& source, const std::string& path, Network& network) {
    buildNetwork(source, path, network, BuildOptions{});
}

NetworkCheck checkNetwork(const ShadingNetwork& network, Host& host) {
    NetworkCheck check;
    const std::vector<std::string> available = host.plugins().available();
    std::map<std::string, const PatternStatement*> byHandle;
    for (const PatternStatement& p : network.patterns) {
        byHandle.emplace(p.handle, &p);
        const bool has = std::binary_search(available.begin(), available.end(), p.type);
        if (!has && std::find(check.missingTypes.begin(), check.missingTypes.end(), p.type) ==
                        check.missingTypes.end())
            check.missingTypes.push_back(p.type);
    }
    Network probe(host);  // one node per type with a plug-in, for its outputs
    std::map<std::string, int> probed;
    const auto outputsOf = [&](const std::string& type) -> const NetworkNode* {
        auto it = probed.find(type);
        if (it == probed.end()) {
            int index = -1;
            try {
                probe.addNode(type, "probe" + std::to_string(probed.size()), {});
                index = probe.size() - 1;
            } catch (const Error&) {  // a plug-in that does not load is reported when built
            }
            it = probed.emplace(type, index).first;
        }
        return it->second < 0 ? nullptr : &probe.node(it->second);
    };
    const auto checkReference = [&](const std::string& ref) {
        const std::size_t colon = ref.find(':');
        const auto found = byHandle.find(handleOf(ref));
        if (colon == std::string::npos)
            return check.dangling.push_back(ref + " (not handle:output)");
        if (found == byHandle.end())
            return check.dangling.push_back(ref + " (no node '" + handleOf(ref) + "')");
        const std::string& type = found->second->type;
        if (!std::binary_search(available.begin(), available.end(), type)) return;
        const NetworkNode* node = outputsOf(type);
        if (node && findParam(*node, ref.substr(colon + 1), true) < 0)
            check.dangling.push_back(ref + " (" + type + " has no output '" +
                                     ref.substr(colon + 1) + "')");
    };
    for (const PatternStatement& p : network.patterns)
        for (const ParamAssignment& a : p.params)
            if (a.reference)
                for (const std::string& r : a.strings) checkReference(r);
    for (const std::string& r : network.consumed) checkReference(r);
    return check;
}

void buildNetwork(const NetworkFile& file, Network& network) {
    buildNetwork(chooseNetwork(file, ""), file.path, network);
}

}  // namespace tessera::host
