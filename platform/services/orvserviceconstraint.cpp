/*
 * Turns a constraint text into an expression tree and evaluates that tree against a property
 * lookup. The text is first split into tokens as a whole, then parsed by recursive descent:
 * parseOr() calls parseAnd(), which calls parseNot(), then parsePrimary(), which returns to
 * parseOr() for a parenthesis. A failure records its message and position and travels up as false
 * or null, so no partial tree gets out. Evaluation only reads the tree and asks for properties as
 * it reaches them.
 */
#include "orvserviceconstraint_p.h"

#include <vector>

namespace {

// Deeper nesting than this is refused, so that a hostile constraint cannot exhaust the stack of
// the recursive parser.
constexpr int s_maxDepth = 64;

// The position is the index of the token's first character in the constraint and ends up in error
// messages; text stays empty for kinds other than Property and String.
struct Token
{
    enum Kind { End, LeftParen, RightParen, Property, String, Equal, NotEqual, And, Or, Not, Exist };
    Kind kind = End;
    QString text; // the name of a property, the decoded value of a string
    int position = 0;
};

} // namespace

// The kind decides which members carry meaning; the others keep their defaults. Strings are copied
// in from the tokens, so the tree outlives the parser and the parsed text.
struct OrvServiceConstraint::Node
{
    struct Operand
    {
        // Tells [x] from 'x', whose stored text is the same.
        bool isProperty = false;
        QString text;
    };

    enum Kind { Or, And, Not, Exist, Equal, NotEqual };
    Kind kind;
    // Or and And hold every operand of a chain ("a or b or c") in one node, so that the depth of
    // the tree is bounded by the nesting depth and never by the length of the constraint.
    std::vector<std::unique_ptr<Node>> children; // Or, And, Not
    QString property; // Exist
    Operand a, b; // Equal, NotEqual

    explicit Node(Kind k)
        : kind(k)
    {
    }
};

namespace {

using Node = OrvServiceConstraint::Node;
using Operand = Node::Operand;

// Explicit ASCII ranges, since QChar::isLetter() would also accept letters of other scripts. A
// bracket is no name character, so "[Name[de]]" fails at index 5.
bool isNameCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_')
        || c == QLatin1Char('.') || c == QLatin1Char('@');
}

// Good for one parse() call: tokens, read position and error are filled once and not reset.
class Parser
{
public:
    explicit Parser(const QString &text)
        : m_text(text)
    {
    }

    // The expression tree, or null with error() and errorPosition() set.
    std::unique_ptr<Node> parse()
    {
        if (!tokenize()) {
            return nullptr;
        }
        std::unique_ptr<Node> root = parseOr(0);
        // parseOr() stops at the first token it cannot use, so leftovers must be checked here:
        // "'a' == 'b' )" parses up to the parenthesis and fails at position 11. A null root
        // already has its error set.
        if (root && current().kind != Token::End) {
            fail(current().position, QStringLiteral("unexpected text after the expression"));
            return nullptr;
        }
        return root;
    }

    QString error() const { return m_error; }
    int errorPosition() const { return m_errorPosition; }

private:
    // Each branch leaves i just past its token, which is then stored; any failure ends the scan at
    // once.
    bool tokenize()
    {
        const int size = m_text.size();
        int i = 0;
        while (i < size) {
            const QChar c = m_text.at(i);
            if (c.isSpace()) {
                ++i;
                continue;
            }
            Token token;
            token.position = i;
            if (c == QLatin1Char('(')) {
                token.kind = Token::LeftParen;
                ++i;
            } else if (c == QLatin1Char(')')) {
                token.kind = Token::RightParen;
                ++i;
            } else if (c == QLatin1Char('=') || c == QLatin1Char('!')) {
                // The bounds test comes first, so a lone "=" at the very end is reported without
                // reading past the text.
                if (i + 1 >= size || m_text.at(i + 1) != QLatin1Char('=')) {
                    return fail(i, QStringLiteral("expected \"==\" or \"!=\""));
                }
                token.kind = c == QLatin1Char('=') ? Token::Equal : Token::NotEqual;
                i += 2;
            } else if (c == QLatin1Char('[')) {
                int end = i + 1;
                while (end < size && isNameCharacter(m_text.at(end))) {
                    ++end;
                }
                // The reported index is that of the first unsuitable character, or the text's size
                // when the bracket is never closed: "[Key" gives 4.
                if (end >= size || m_text.at(end) != QLatin1Char(']')) {
                    return fail(end, QStringLiteral("expected a property name closed by \"]\""));
                }
                if (end == i + 1) {
                    return fail(i, QStringLiteral("empty property name"));
                }
                token.kind = Token::Property;
                // For "[Key]" at index 0, end is 4, so this takes three characters from index 1
                // and scanning resumes at 5.
                token.text = m_text.mid(i + 1, end - i - 1);
                i = end + 1;
            } else if (c == QLatin1Char('\'')) {
                token.kind = Token::String;
                ++i;
                bool closed = false;
                while (i < size) {
                    const QChar s = m_text.at(i);
                    if (s == QLatin1Char('\'')) {
                        closed = true;
                        ++i;
                        break;
                    }
                    if (s == QLatin1Char('\\')) {
                        if (i + 1 >= size
                            || (m_text.at(i + 1) != QLatin1Char('\'')
                                && m_text.at(i + 1) != QLatin1Char('\\'))) {
                            return fail(i, QStringLiteral("unknown escape in a string"));
                        }
                        // Taking both characters in one step keeps an escaped quote from reaching
                        // the closing test above: 'it\'s' decodes to it's.
                        token.text.append(m_text.at(i + 1));
                        i += 2;
                        continue;
                    }
                    token.text.append(s);
                    ++i;
                }
                if (!closed) {
                    // Points at the opening quote, because i has already run to the end of the
                    // text.
                    return fail(token.position, QStringLiteral("unterminated string"));
                }
            } else if (c.isLetter()) {
                // The whole run of letters is taken before comparing, so "android" is one unknown
                // word rather than "and" with a rest. A bracket ends the run, so "exist[Key]"
                // needs no blank.
                int end = i;
                while (end < size && m_text.at(end).isLetter()) {
                    ++end;
                }
                const QStringRef word = m_text.midRef(i, end - i);
                if (word == QLatin1String("and")) {
                    token.kind = Token::And;
                } else if (word == QLatin1String("or")) {
                    token.kind = Token::Or;
                } else if (word == QLatin1String("not")) {
                    token.kind = Token::Not;
                } else if (word == QLatin1String("exist")) {
                    token.kind = Token::Exist;
                } else {
                    return fail(i, QStringLiteral("unknown word"));
                }
                i = end;
            } else {
                return fail(i, QStringLiteral("unexpected character"));
            }
            m_tokens.push_back(token);
        }
        Token end;
        // An operand missing at the end is thus reported just past the last character.
        end.position = size;
        m_tokens.push_back(end);
        return true;
    }

    // Requires a successful tokenize(): the closing End token keeps the index in range. The token
    // list no longer changes after that, so a returned reference stays good across advance().
    const Token &current() const { return m_tokens[m_next]; }
    void advance()
    {
        // The End token stays current once reached.
        if (m_tokens[m_next].kind != Token::End) {
            ++m_next;
        }
    }

    // The first failure wins, so callers further up may fail again without hiding the cause.
    // Returning false lets bool functions return the call directly. Messages must not be empty,
    // since an empty error means a valid constraint.
    bool fail(int position, const QString &message)
    {
        if (m_error.isEmpty()) {
            m_error = message;
            m_errorPosition = position;
        }
        return false;
    }

    bool tooDeep(int depth)
    {
        // Depths 0 to 64 pass and 65 fails. Each "not" and each opening parenthesis adds one
        // level.
        if (depth > s_maxDepth) {
            fail(current().position, QStringLiteral("nested too deeply"));
            return true;
        }
        return false;
    }

    std::unique_ptr<Node> parseOr(int depth) { return parseChain(depth, Token::Or, Node::Or); }
    std::unique_ptr<Node> parseAnd(int depth) { return parseChain(depth, Token::And, Node::And); }

    // operand { separator operand }; "or" chains consist of "and" chains, those of negations.
    std::unique_ptr<Node> parseChain(int depth, Token::Kind separator, Node::Kind kind)
    {
        std::unique_ptr<Node> first = kind == Node::Or ? parseAnd(depth) : parseNot(depth);
        // A lone operand is handed up without a wrapper, so Or and And nodes have at least two
        // children. "[A] == '1' or [B] == '2' and [C] == '3'" becomes an Or of one Equal and an
        // And of two Equals.
        if (!first || current().kind != separator) {
            return first;
        }
        auto node = std::make_unique<Node>(kind);
        node->children.push_back(std::move(first));
        // Further operands are parsed at the same depth, so a long chain does not use up the
        // nesting limit.
        while (current().kind == separator) {
            advance();
            std::unique_ptr<Node> next = kind == Node::Or ? parseAnd(depth) : parseNot(depth);
            if (!next) {
                return nullptr;
            }
            node->children.push_back(std::move(next));
        }
        return node;
    }

    std::unique_ptr<Node> parseNot(int depth)
    {
        // Both kinds of nesting, "not" and parentheses, pass through here before going deeper, so
        // this one check bounds the recursion.
        if (tooDeep(depth)) {
            return nullptr;
        }
        if (current().kind == Token::Not) {
            advance();
            // The operand is a whole negation, and parsePrimary() consumes a complete comparison,
            // so "not [A] == 'x'" negates the comparison, not [A].
            std::unique_ptr<Node> operand = parseNot(depth + 1);
            if (!operand) {
                return nullptr;
            }
            auto node = std::make_unique<Node>(Node::Not);
            node->children.push_back(std::move(operand));
            return node;
        }
        return parsePrimary(depth);
    }

    bool parseOperand(Operand *operand)
    {
        const Token &token = current();
        if (token.kind != Token::Property && token.kind != Token::String) {
            return fail(token.position, QStringLiteral("expected a property or a string"));
        }
        operand->isProperty = token.kind == Token::Property;
        operand->text = token.text;
        advance();
        return true;
    }

    std::unique_ptr<Node> parsePrimary(int depth)
    {
        const Token &token = current();
        if (token.kind == Token::LeftParen) {
            advance();
            // Restarts at the loosest binding, which lets "or" appear inside "and". Parentheses
            // get no node of their own; the inner tree is returned as it is.
            std::unique_ptr<Node> inner = parseOr(depth + 1);
            if (!inner) {
                return nullptr;
            }
            if (current().kind != Token::RightParen) {
                fail(current().position, QStringLiteral("expected \")\""));
                return nullptr;
            }
            advance();
            return inner;
        }
        if (token.kind == Token::Exist) {
            advance();
            if (current().kind != Token::Property) {
                fail(current().position, QStringLiteral("expected a property after \"exist\""));
                return nullptr;
            }
            auto node = std::make_unique<Node>(Node::Exist);
            node->property = current().text;
            advance();
            return node;
        }
        Operand a;
        if (!parseOperand(&a)) {
            return nullptr;
        }
        // A property alone is no expression: "[Key]" ends here with an error, and presence has to
        // be written with "exist".
        const Token::Kind op = current().kind;
        if (op != Token::Equal && op != Token::NotEqual) {
            fail(current().position, QStringLiteral("expected \"==\" or \"!=\""));
            return nullptr;
        }
        advance();
        Operand b;
        if (!parseOperand(&b)) {
            return nullptr;
        }
        auto node = std::make_unique<Node>(op == Token::Equal ? Node::Equal : Node::NotEqual);
        node->a = a;
        node->b = b;
        return node;
    }

    // A reference, so the text must outlive the parser; OrvServiceConstraint::parse() keeps both
    // within one call.
    const QString &m_text;
    std::vector<Token> m_tokens;
    size_t m_next = 0;
    QString m_error;
    int m_errorPosition = -1;
};

// The value of an operand; an invalid variant for a key the service lacks.
QVariant resolve(const OrvServiceConstraint::Properties &properties, const Operand &operand)
{
    // A literal gives a valid variant even for '', so comparing with an empty string is not
    // mistaken for a missing key.
    return operand.isProperty ? properties(operand.text) : QVariant(operand.text);
}

// Or and And stop at the first child that settles the result, so later properties may not be
// looked up. The recursion is bounded by the depth limit applied in parsing.
bool evaluate(const Node &node, const OrvServiceConstraint::Properties &properties)
{
    switch (node.kind) {
    case Node::Or:
        for (const auto &child : node.children) {
            if (evaluate(*child, properties)) {
                return true;
            }
        }
        return false;
    case Node::And:
        for (const auto &child : node.children) {
            if (!evaluate(*child, properties)) {
                return false;
            }
        }
        return true;
    case Node::Not:
        // Negation applies after the missing-key rule: for a service without [K], "not ([K] ==
        // 'x')" is true while "[K] != 'x'" is false.
        return !evaluate(*node.children.front(), properties);
    case Node::Exist:
        return properties(node.property).isValid();
    case Node::Equal:
    case Node::NotEqual: {
        const QVariant a = resolve(properties, node.a);
        const QVariant b = resolve(properties, node.b);
        // A comparison with a missing key is false either way; see the header.
        if (!a.isValid() || !b.isValid()) {
            return false;
        }
        const bool equal = a.toString() == b.toString();
        return node.kind == Node::Equal ? equal : !equal;
    }
    }
    return false;
}

} // namespace

// Defined here rather than in the header because unique_ptr needs the complete Node type to
// destroy the tree.
OrvServiceConstraint::OrvServiceConstraint() = default;
OrvServiceConstraint::OrvServiceConstraint(OrvServiceConstraint &&) noexcept = default;
OrvServiceConstraint &OrvServiceConstraint::operator=(OrvServiceConstraint &&) noexcept = default;
OrvServiceConstraint::~OrvServiceConstraint() = default;

OrvServiceConstraint OrvServiceConstraint::parse(const QString &text)
{
    OrvServiceConstraint constraint;
    // Returns with a null root and no error, the state matches() treats as matching everything.
    if (text.trimmed().isEmpty()) {
        return constraint;
    }
    Parser parser(text);
    constraint.m_root = parser.parse();
    if (!constraint.m_root) {
        constraint.m_error = parser.error();
        constraint.m_errorPosition = parser.errorPosition();
    }
    return constraint;
}

bool OrvServiceConstraint::matches(const Properties &properties) const
{
    // Must come before the root test: a malformed constraint also has a null root and would
    // otherwise match every service.
    if (!isValid()) {
        return false;
    }
    return !m_root || evaluate(*m_root, properties);
}
