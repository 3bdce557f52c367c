/*
 * Turns written node statements into live plug-in objects with typed parameter values and links
 * between them. Each node is added on its own: its plug-in is loaded, its object initialised, its
 * parameter table read and each assignment checked against that table. Connections are only queued
 * at that point, since they may name nodes that come later; finalize() must run after the last
 * node to turn the queue into indices and look for cycles. Nodes are referred to by index, and a
 * node's vectors run parallel to its table, so one parameter id serves them all.
 */
#include "network.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace tessera::host {

namespace {

// Colour, point, vector and normal interchange; every other type matches only itself.
bool compatible(RixSCType a, RixSCType b) { return a == b || (isTriple(a) && isTriple(b)); }

// The match is exact and case-sensitive. Any other text gives k_RixSCInvalidType, which assign()
// reports as an unknown type. A struct is written "struct" here, while typeName() gives
// "struct-begin", so only the other types survive a round trip through both.
RixSCType parseTypeName(const std::string& t) {
    if (t == "float") return k_RixSCFloat;
    if (t == "int") return k_RixSCInteger;
    if (t == "color") return k_RixSCColor;
    if (t == "point") return k_RixSCPoint;
    if (t == "vector") return k_RixSCVector;
    if (t == "normal") return k_RixSCNormal;
    if (t == "string") return k_RixSCString;
    if (t == "struct") return k_RixSCStructBegin;
    return k_RixSCInvalidType;
}

// Visits the ids a user can name: struct members and struct ends are reached through their
// struct.
void forEachNamedParam(const NetworkNode& node, const std::function<void(int)>& visit) {
    // True between a struct's begin and end entries. For a table of struct begin, member, struct
    // end, float, the ids visited are 0 and 3: the begin entry stands for the whole struct.
    bool inStruct = false;
    for (int id = 0; id < node.numParams; ++id) {
        const RixSCType t = node.table[id].type;
        if (t == k_RixSCStructEnd) {
            inStruct = false;
            continue;
        }
        if (inStruct) continue;
        visit(id);
        if (t == k_RixSCStructBegin) inStruct = true;
    }
}

// Suggestions come from one direction only, so a mistyped input is never answered with the name of
// an output. Members of output structs are not offered either, although findParam() accepts them.
std::string nearestName(const NetworkNode& node, const std::string& name, bool output) {
    std::vector<std::string> names;
    forEachNamedParam(node, [&](int id) {
        if ((node.table[id].access == k_RixSCOutput) == output)
            names.push_back(node.table[id].name.CStr());
    });
    return didYouMean(name, names);
}

// Errors carry the place in the user's file where the offending text was written.
[[noreturn]] void rethrowAt(const std::string& origin, const Error& e) {
    // Without an origin the error goes on unchanged, which avoids a message that starts with a
    // bare ": ".
    if (origin.empty()) throw e;
    throw Error(origin + ": " + e.what());
}

std::string unknownParam(const NetworkNode& node, const std::string& name, bool output) {
    return node.describe() + ": unknown " + (output ? "output" : "parameter") + " '" + name + "'" +
           nearestName(node, name, output);
}

}  // namespace

bool isTriple(RixSCType t) {
    return t == k_RixSCColor || t == k_RixSCPoint || t == k_RixSCVector || t == k_RixSCNormal;
}

int componentsOf(RixSCType type) { return isTriple(type) ? 3 : 1; }

// The result is a string literal, so callers may keep the pointer. Codes without a case,
// k_RixSCInvalidType among them, give "none".
const char* typeName(RixSCType type) {
    switch (type) {
        case k_RixSCInteger:
            return "int";
        case k_RixSCFloat:
            return "float";
        case k_RixSCColor:
            return "color";
        case k_RixSCPoint:
            return "point";
        case k_RixSCVector:
            return "vector";
        case k_RixSCNormal:
            return "normal";
        case k_RixSCString:
            return "string";
        case k_RixSCStructBegin:
            return "struct-begin";
        case k_RixSCStructEnd:
            return "struct-end";
        default:
            return "none";
    }
}

// Returns the parameter id, or -1. Inputs and outputs are looked up separately, so the same name
// may exist in both directions. The first match in table order wins, and for outputs a name
// outside any struct is preferred to a struct member of the same name.
int findParam(const NetworkNode& node, const std::string& name, bool output) {
    int found = -1;
    forEachNamedParam(node, [&](int id) {
        if (found < 0 && (node.table[id].access == k_RixSCOutput) == output &&
            name == node.table[id].name.CStr())
            found = id;
    });
    // There is no such second pass for inputs: a member of an input struct cannot be set by its
    // own name and is filled in by resolve() when the whole struct is connected.
    if (found < 0 && output)  // an output struct's member may also be named on its own
        for (int id = 0; id < node.numParams && found < 0; ++id)
            if (node.table[id].access == k_RixSCOutput &&
                node.table[id].type != k_RixSCStructBegin &&
                node.table[id].type != k_RixSCStructEnd && name == node.table[id].name.CStr())
                found = id;
    return found;
}

Network::Network(Host& host) : m_host(host) {}

// Each object goes back to the library that created it, and this happens in the destructor's body,
// while the nodes still hold their libraries loaded.
Network::~Network() {
    for (auto& n : m_nodes)
        if (n->object) n->library->destroy()(n->object);
}

int Network::find(const std::string& handle) const {
    const auto it = m_index.find(handle);
    return it == m_index.end() ? -1 : it->second;
}

// Nothing is rolled back when a parameter is refused: the node stays in the network with the
// values assigned so far, and its handle stays taken.
void Network::addNode(const std::string& type, const std::string& handle,
                      const std::vector<ParamAssignment>& params, const std::string& origin) {
    try {
        addNodeOnly(type, handle);
    } catch (const Error& e) {
        rethrowAt(origin, e);
    }
    // addNodeOnly() has just appended this node, so back() is the right one.
    NetworkNode& n = *m_nodes.back();
    for (const ParamAssignment& a : params) {
        try {
            assign(n, a);
        } catch (const Error& e) {
            // A parameter's own place is more exact than the node's, which is used only when the
            // parameter has none.
            rethrowAt(a.origin.empty() ? origin : a.origin, e);
        }
    }
}

void Network::addNodeOnly(const std::string& type, const std::string& handle) {
    // The handle is checked before the plug-in is loaded, so a bad one costs no loading. Refusing
    // ':' is what lets resolve() and output() split "handle:output" without doubt.
    if (handle.empty()) throw Error("node of type '" + type + "' has an empty handle");
    if (handle.find(':') != std::string::npos)
        throw Error("handle '" + handle + "' contains ':', which separates handle and output");
    if (find(handle) >= 0) throw Error("handle '" + handle + "' is used twice");

    auto node = std::make_unique<NetworkNode>();
    node->type = type;
    node->handle = handle;
    node->library = m_host.plugins().load(type);
    node->object = node->library->create()(nullptr);
    // Thrown while the node is still local: there is no object to destroy, and the network is left
    // as it was.
    if (!node->object) throw Error(node->library->path() + ": CreateRixPattern returned null");
    // Taken before the move below. It stays valid because the move hands over the pointer and
    // leaves the node where it is.
    NetworkNode& n = *node;
    m_nodes.push_back(std::move(node));  // owned from here, so the object is destroyed on error
    m_index.emplace(handle, size() - 1);

    // Init comes before the table is asked for, and any result but 0 counts as failure.
    if (n.object->Init(m_host, RtUString::UstrMakeUnique(n.library->path().c_str())) != 0)
        throw Error(n.describe() + ": Init failed (a host service it needs is missing)");
    n.table = n.object->GetParamTable();
    n.numParams = validateParamTable(n.table, n.library->path());
    // One slot for each table entry, including struct begins, members and ends. Ids then index the
    // table, params and consumed alike, and resolve() has a slot to fill for each struct member.
    n.params.resize(static_cast<std::size_t>(n.numParams));
    n.consumed.assign(static_cast<std::size_t>(n.numParams), 0);
}

namespace {

// Exporters write a single value as an array of one ("string[1] name") and a colour, point or
// vector as three floats ("float[3] name"): read as the parameter's own single value.
ParamAssignment asSingleValue(const ParamAssignment& a, const RixSCParamInfo& info) {
    // Works on a copy, so the written form stays as it is. For a colour parameter, "float[3] tint"
    // with 3 numbers becomes a single "color tint", for which assign() expects 1 * 3 = 3 numbers.
    // Array parameters are returned unchanged, even when one element is given.
    ParamAssignment single = a;
    if (info.arraySize >= 0 || a.arraySize < 0) return single;
    if (a.arraySize == 1) single.arraySize = -1;
    if (a.arraySize == 3 && a.type == "float" && !a.reference && isTriple(info.type))
        single.arraySize = -1, single.type = typeName(info.type);
    return single;
}

}  // namespace

// Checks run from the name to the type, the array size and the number of values, so the first
// error names the most basic mistake. A constant is stored at once; a reference is only queued for
// finalize().
void Network::assign(NetworkNode& node, const ParamAssignment& written) {
    const int id = findParam(node, written.name, false);
    if (id < 0) {
        // Tells a name that exists as an output from one that is unknown in both directions.
        if (findParam(node, written.name, true) >= 0)
            throw Error(node.describe() + ": '" + written.name +
                        "' is an output and cannot be set");
        throw Error(unknownParam(node, written.name, false));
    }
    const RixSCParamInfo& info = node.table[id];
    const ParamAssignment a = asSingleValue(written, info);
    const std::string what = node.describe() + ": parameter '" + a.name + "'";
    const RixSCType declared = parseTypeName(a.type);
    if (declared == k_RixSCInvalidType) throw Error(what + ": unknown type '" + a.type + "'");
    // Only the triples interchange: "vector" is accepted for a colour parameter, but "int" for a
    // float parameter is refused rather than converted.
    if (!compatible(declared, info.type))
        throw Error(
            what + " is " + typeName(info.type) +
            (info.type == k_RixSCStructBegin ? " " + std::string(info.customtype.CStr()) : "") +
            ", not " + a.type);
    if (declared == k_RixSCStructBegin && !a.reference)
        throw Error(what + ": a struct can only be connected, with \"reference struct\"");
    if (a.arraySize >= 0 && info.arraySize < 0) throw Error(what + " is not an array");
    // A positive size is an upper limit, so a parameter of size 4 takes 2 elements as well. With
    // size 0 no limit applies.
    if (info.arraySize > 0 && a.arraySize > info.arraySize)
        throw Error(what + " holds at most " + std::to_string(info.arraySize) + " elements");

    ParamValue& v = node.params[static_cast<std::size_t>(id)];
    if (v.kind != ParamValue::Unset) throw Error(what + " is given twice");
    // A value written without a size counts as one element. The stored count follows the
    // parameter, not the text: a single value given to an array parameter is kept as an array of
    // 1, and a non-array parameter keeps -1.
    const int elements = a.arraySize >= 0 ? a.arraySize : 1;
    v.elements = info.arraySize >= 0 ? elements : -1;

    if (a.reference) {
        // References arrive as strings, one for each element, so numbers among them are an error.
        if (static_cast<int>(a.strings.size()) != elements || !a.numbers.empty())
            throw Error(what + ": expected " + std::to_string(elements) +
                        " \"handle:output\" reference" + (elements == 1 ? "" : "s"));
        v.kind = ParamValue::Connected;
        // The links start with node -1, which checkStructure() ignores, and resolve() overwrites
        // them. Sizing the vector now lets each pending link write its own element.
        v.links.assign(static_cast<std::size_t>(elements), OutputLink{});
        for (int e = 0; e < elements; ++e)
            m_pending.push_back(
                {find(node.handle), id, e, a.strings[static_cast<std::size_t>(e)], a.origin});
        return;
    }

    // Three numbers are needed for each triple: "color[2]" expects 2 * 3 = 6, and "string[2]"
    // expects 2 strings. An array of size 0 expects no values.
    const int expected = elements * componentsOf(info.type);
    const bool isString = info.type == k_RixSCString;
    const std::size_t given = isString ? a.strings.size() : a.numbers.size();
    // The second half refuses values of the wrong kind even if the count of the right kind fits,
    // such as a string beside the one number of a float.
    if (static_cast<int>(given) != expected || (isString ? !a.numbers.empty() : !a.strings.empty()))
        throw Error(what + ": expected " + std::to_string(expected) +
                    (isString ? " string" : " number") + (expected == 1 ? "" : "s") + " for " +
                    a.type + (a.arraySize >= 0 ? "[" + std::to_string(a.arraySize) + "]" : "") +
                    ", got " + std::to_string(a.numbers.size() + a.strings.size()) + " values");
    v.kind = ParamValue::Constant;
    if (isString) {
        for (const std::string& s : a.strings)
            v.strings.push_back(RtUString::UstrMakeUnique(s.c_str()));
    } else if (info.type == k_RixSCInteger) {
        for (double d : a.numbers) {
            // Tested before the cast, because converting a double outside the range of int is
            // undefined. 2.5 is refused rather than truncated.
            if (!holdsInt(d)) throw Error(what + ": expected an integer, got " + std::to_string(d));
            v.ints.push_back(static_cast<int>(d));
        }
    } else {
        for (double d : a.numbers) v.floats.push_back(static_cast<float>(d));
    }
}

// Links come first, because the structure check walks the resolved indices. The queue is emptied
// only when all of them resolve, so a later call handles just the links added since, then checks
// the whole network again.
void Network::finalize() {
    for (const PendingLink& link : m_pending) {
        try {
            resolve(link);
        } catch (const Error& e) {
            rethrowAt(link.origin, e);
        }
    }
    m_pending.clear();
    checkStructure();
}

void Network::resolve(const PendingLink& link) {
    NetworkNode& down = *m_nodes[static_cast<std::size_t>(link.node)];
    const RixSCParamInfo& input = down.table[link.param];
    const std::string what = down.describe() + ": connection of '" +
                             std::string(input.name.CStr()) + "' to '" + link.ref + "'";
    // Both sides of the colon must be non-empty: "noise" (no colon), ":out" and "noise:" all stop
    // here.
    const std::size_t colon = link.ref.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == link.ref.size())
        throw Error(what + ": expected \"handle:output\"");
    const int upIndex = find(link.ref.substr(0, colon));
    if (upIndex < 0)
        throw Error(what + ": no node has handle '" + link.ref.substr(0, colon) + "'" +
                    didYouMean(link.ref.substr(0, colon), handles()));
    NetworkNode& up = *m_nodes[static_cast<std::size_t>(upIndex)];
    const std::string outName = link.ref.substr(colon + 1);
    // Looked up as an output, so a reference can name a single member of an output struct.
    const int out = findParam(up, outName, true);
    if (out < 0) throw Error(what + ": " + unknownParam(up, outName, true));
    const RixSCParamInfo& output = up.table[out];
    const bool structs = input.type == k_RixSCStructBegin;
    // Two structs fit only when their struct type names are equal; otherwise the types must match
    // or both be triples.
    if (!compatible(input.type, output.type) || (structs && input.customtype != output.customtype))
        throw Error(what + ": " + typeName(output.type) + " output does not fit a " +
                    typeName(input.type) + " input");

    down.params[static_cast<std::size_t>(link.param)]
        .links[static_cast<std::size_t>(link.element)] = {upIndex, out};
    // Marks the output as read by some downstream node. The flag is only ever set here, so several
    // readers of one output do no harm.
    up.consumed[static_cast<std::size_t>(out)] = 1;
    if (!structs) return;
    // A struct connection connects each member to the upstream member of the same name.
    for (int m = link.param + 1; down.table[m].type != k_RixSCStructEnd; ++m) {
        // Members are matched by name and not by position, so the two structs may list them in a
        // different order. An upstream member without a counterpart is ignored, but each
        // downstream member must find one.
        int upMember = -1;
        for (int k = out + 1; up.table[k].type != k_RixSCStructEnd; ++k)
            if (up.table[k].name == down.table[m].name) upMember = k;
        if (upMember < 0 || !compatible(up.table[upMember].type, down.table[m].type))
            throw Error(what + ": the upstream struct has no member '" +
                        std::string(down.table[m].name.CStr()) + "' of type " +
                        typeName(down.table[m].type));
        // The user named only the struct, so the members are marked connected here, each with a
        // single link, as if they had been connected one by one.
        ParamValue& member = down.params[static_cast<std::size_t>(m)];
        member.kind = ParamValue::Connected;
        member.links = {OutputLink{upIndex, upMember}};
        up.consumed[static_cast<std::size_t>(upMember)] = 1;
    }
}

// Depth-first over the upstream links, with an explicit stack so that a chain of any length is
// checked without recursion. Finds a cycle, and the longest chain of connected nodes, which
// bounds how deep evaluation recurses.
void Network::checkStructure() const {
    const std::size_t n = m_nodes.size();
    // For each node, the nodes it reads from. One node may appear several times, for instance when
    // a struct connection links the struct and its members to it.
    std::vector<std::vector<int>> upstream(n);
    for (std::size_t k = 0; k < n; ++k)
        for (const ParamValue& v : m_nodes[k]->params)
            for (const OutputLink& l : v.links)
                if (l.node >= 0) upstream[k].push_back(l.node);

    // White is not reached yet, Grey is on the stack, Black is finished.
    enum : unsigned char { White, Grey, Black };
    std::vector<unsigned char> colour(n, White);
    std::vector<int> depth(n, 1);       // nodes in the longest chain ending at k
    std::vector<int> deepestUp(n, -1);  // the upstream node that chain goes through
    struct Frame {
        int node;
        std::size_t next;  // index of the next upstream link to follow
    };
    std::vector<Frame> stack;
    const auto handle = [&](int k) { return m_nodes[static_cast<std::size_t>(k)]->handle; };
    // Each node is tried as a start, so parts of the network that are not connected to each other
    // are all covered.
    for (int root = 0; root < size(); ++root) {
        if (colour[static_cast<std::size_t>(root)] != White) continue;
        stack.push_back({root, 0});
        colour[static_cast<std::size_t>(root)] = Grey;
        while (!stack.empty()) {
            // This reference dies when push_back makes the stack grow, so it must not be used
            // after a push.
            Frame& f = stack.back();
            const auto k = static_cast<std::size_t>(f.node);
            if (f.next == upstream[k].size()) {
                colour[k] = Black;
                stack.pop_back();
                continue;
            }
            const int up = upstream[k][f.next++];
            const auto u = static_cast<std::size_t>(up);
            // A Grey node is still on the stack, so the search below finds it. Frames under it
            // merely lead to the cycle and are left out. If a reads b and b reads a, the text is
            // "a <- b <- a"; a node that reads itself gives "a <- a".
            if (colour[u] == Grey) {
                std::string cycle;
                auto start = std::find_if(stack.begin(), stack.end(),
                                          [&](const Frame& s) { return s.node == up; });
                for (auto it = start; it != stack.end(); ++it) cycle += handle(it->node) + " <- ";
                throw Error("the network has a cycle: " + cycle + handle(up));
            }
            if (colour[u] == White) {
                colour[u] = Grey;
                stack.push_back({up, 0});
                continue;
            }
            if (depth[u] + 1 > depth[k]) depth[k] = depth[u] + 1, deepestUp[k] = up;
        }
    }
    const auto deepest = std::max_element(depth.begin(), depth.end());
    // An empty network has no largest element, so the end iterator is tested before it is read.
    if (deepest == depth.end() || *deepest <= kMaxNetworkDepth) return;
    // Name the chain by its two ends and the node where evaluation would start.
    int bottom = static_cast<int>(deepest - depth.begin());
    const int top = bottom;
    while (deepestUp[static_cast<std::size_t>(bottom)] >= 0)
        bottom = deepestUp[static_cast<std::size_t>(bottom)];
    throw Error("the network is " + std::to_string(*deepest) + " nodes deep, from '" + handle(top) +
                "' up to '" + handle(bottom) + "'; at most " + std::to_string(kMaxNetworkDepth) +
                " connected nodes can be chained");
}

// Needs only the handles and tables, so it does not depend on finalize(). The reference is split
// as in resolve(), and struct members can be asked for too. The label keeps the text as it was
// given.
OutputRef Network::output(const std::string& ref) const {
    const std::size_t colon = ref.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == ref.size())
        throw Error("output '" + ref + "': expected handle:param");
    const int k = find(ref.substr(0, colon));
    if (k < 0)
        throw Error("output '" + ref + "': no node has handle '" + ref.substr(0, colon) + "'" +
                    didYouMean(ref.substr(0, colon), handles()));
    const NetworkNode& n = node(k);
    const int id = findParam(n, ref.substr(colon + 1), true);
    if (id < 0)
        throw Error("output '" + ref + "': " + unknownParam(n, ref.substr(colon + 1), true));
    return {k, id, n.table[id].type, ref};
}

// Copies the names; the errors for an unknown handle pass them to didYouMean().
std::vector<std::string> Network::handles() const {
    std::vector<std::string> out;
    for (const auto& n : m_nodes) out.push_back(n->handle);
    return out;
}

OutputRef Network::defaultOutput() const {
    if (m_nodes.empty()) throw Error("the network has no nodes");
    const NetworkNode& n = *m_nodes.back();
    // Only the first table entry is looked at: it must be an output, and its id is therefore 0 in
    // the result.
    if (n.numParams == 0 || n.table[0].access != k_RixSCOutput)
        throw Error(n.describe() + " has no outputs");
    return {size() - 1, 0, n.table[0].type, n.handle + ":" + n.table[0].name.CStr()};
}

}  // namespace tessera::host
