// A node declares its parameters once, as a constexpr list of ParamDecl. The host's parameter
// table, the node's default values, the order of per-batch evaluation, the node's Args file (its
// parameter panel in a renderer's interface) and what tessera info shows all derive from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "rix/shading.h"

namespace tessera {

// How the shared evaluation reads an input in every batch.
enum class Eval : std::uint8_t {
    Uniform,  // not promoted: one value per batch, read at index 0
    Varying,  // promoted: one value per point
    Manual,   // the node evaluates it itself (struct members, arrays, special cases)
};

// How an artist sets an input in a renderer's parameter panel.
enum class Widget : std::uint8_t { Default, CheckBox, Mapper, FileInput };

// One choice of a menu: the label an artist picks, the value the node reads.
struct Choice {
    const char* label = "";
    int value = 0;
};

// What a parameter panel shows of an input: none of it changes what the node computes.
struct ParamUi {
    const char* label = nullptr;  // null: the name split at its capitals ("inputMin": "Input Min")
    const char* help = "";
    const char* page = nullptr;  // null until params() places the input on a page
    Widget widget = Widget::Default;
    std::int8_t connectable = -1;  // -1: as read (per point or by the node: yes; per batch: no)
    // What a panel writes for an input the node declares without a default (null: nothing), so
    // that hosts which send every panel value send one; the node still tells a missing value.
    const char* panelDefault = nullptr;
    bool hasMin = false, hasMax = false, hasSlider = false;
    float min = 0.f, max = 0.f, sliderMin = 0.f, sliderMax = 0.f;
    std::array<Choice, 8> choices{};
    int numChoices = 0;
};

struct ParamDecl {
    const char* name = "";
    const char* structType = "";
    RixSCType type = k_RixSCInvalidType;
    RixSCAccess access = k_RixSCInput;
    int arraySize = -1;
    Eval eval = Eval::Manual;
    bool hasDefault = false;
    // The default value, in the field that matches type.
    int i = 0;
    float f[3] = {0.f, 0.f, 0.f};
    const char* s = "";
    // A count the node evaluates at most this many of (framework/counts.h); 0 for none. A larger
    // value is evaluated as this one, with one warning.
    int atMost = 0;
    ParamUi ui;
};

template <std::size_t N>
using ParamList = std::array<ParamDecl, N>;

// --- how an entry is shown -------------------------------------------------------------------

// The chainable setters of an entry's panel description, on its first (or only) ParamDecl:
// varyingFloat("h", 0.8f).slider(0.f, 2.f).help("...").
template <class Self>
struct Describable {
    constexpr Self label(const char* text) const {
        return with([&](ParamUi& u) { u.label = text; });
    }
    constexpr Self help(const char* text) const {
        return with([&](ParamUi& u) { u.help = text; });
    }
    constexpr Self min(float v) const {
        return with([&](ParamUi& u) { u.hasMin = true, u.min = v; });
    }
    constexpr Self max(float v) const {
        return with([&](ParamUi& u) { u.hasMax = true, u.max = v; });
    }
    // A count the node caps at n: the panel's maximum, and one warning from the node when a
    // network asks for more.
    constexpr Self atMost(int n) const {
        Self e = static_cast<const Self&>(*this);
        e[0].atMost = n;
        e[0].ui.hasMax = true;
        e[0].ui.max = static_cast<float>(n);
        return e;
    }
    // The range a slider offers; values outside it can still be typed.
    constexpr Self slider(float lo, float hi) const {
        return with([&](ParamUi& u) { u.hasSlider = true, u.sliderMin = lo, u.sliderMax = hi; });
    }
    constexpr Self checkBox() const { return widget(Widget::CheckBox); }
    constexpr Self fileInput() const { return widget(Widget::FileInput); }
    // A menu of up to eight choices.
    template <std::size_t N>
    constexpr Self choices(const Choice (&list)[N]) const {
        static_assert(N <= std::tuple_size<decltype(ParamUi::choices)>::value, "at most 8 choices");
        return with([&](ParamUi& u) {
            u.widget = Widget::Mapper;
            u.numChoices = static_cast<int>(N);
            for (std::size_t k = 0; k < N; ++k) u.choices[k] = list[k];
        });
    }
    constexpr Self connectable(bool yes) const {
        return with([&](ParamUi& u) { u.connectable = yes ? 1 : 0; });
    }
    constexpr Self panelDefault(const char* text) const {
        return with([&](ParamUi& u) { u.panelDefault = text; });
    }

private:
    constexpr Self widget(Widget w) const {
        return with([&](ParamUi& u) { u.widget = w; });
    }
    template <class Edit>
    constexpr Self with(const Edit& edit) const {
        Self e = static_cast<const Self&>(*this);
        edit(e[0].ui);
        return e;
    }
};

// --- entries --------------------------------------------------------------------------------

// One declared input that knows its C++ value type and how the shared evaluation reads it, so
// that reading it is typed: an Entry<float, Eval::Varying> reads as const float*. Declarations
// hold their entries as named constants and read them by those names.
template <class T, Eval E>
struct Entry : ParamList<1>, Describable<Entry<T, E>> {
    using Value = T;
    static constexpr Eval kEval = E;
    constexpr const char* name() const { return (*this)[0].name; }

    // The entry bound to the field of a generator's parameter struct that it fills (a member, or
    // a member of a member): the batch unpacking (framework/params_batch.h) sets that field from
    // the input, once per batch or per point as the entry is read.
    template <class P, class F>
    constexpr auto into(F P::*field) const;
    template <class P, class M, class F>
    constexpr auto into(M P::*outer, F M::*inner) const;
};

// The field p.*member of a P.
template <class P, class F>
struct FieldOf {
    using Params = P;
    using Type = F;
    F P::*member = nullptr;
    constexpr F& of(P& p) const { return p.*member; }
};

// The field (p.*outer).*inner of a P.
template <class P, class M, class F>
struct NestedFieldOf {
    using Params = P;
    using Type = F;
    M P::*outer = nullptr;
    F M::*inner = nullptr;
    constexpr F& of(P& p) const { return (p.*outer).*inner; }
};

// An entry bound to a field of a generator's parameter struct (see Entry::into).
template <class T, Eval E, class Field>
struct BoundEntry : ParamList<1>, Describable<BoundEntry<T, E, Field>> {
    using Value = T;
    static constexpr Eval kEval = E;
    Field field{};
    constexpr const char* name() const { return (*this)[0].name; }
};

namespace detail {
template <class T, Eval E, class Field>
constexpr BoundEntry<T, E, Field> bound(const ParamList<1>& entry, Field field) {
    static_assert(E != Eval::Manual, "an input the node evaluates itself fills no field");
    static_assert(std::is_convertible<T, typename Field::Type>::value,
                  "the field cannot hold the input's value");
    BoundEntry<T, E, Field> b{};
    b[0] = entry[0];
    b.field = field;
    return b;
}
}  // namespace detail

template <class T, Eval E>
template <class P, class F>
constexpr auto Entry<T, E>::into(F P::*field) const {
    return detail::bound<T, E>(*this, FieldOf<P, F>{field});
}
template <class T, Eval E>
template <class P, class M, class F>
constexpr auto Entry<T, E>::into(M P::*outer, F M::*inner) const {
    return detail::bound<T, E>(*this, NestedFieldOf<P, M, F>{outer, inner});
}

// Where a bound entry sits in a table: its id there and the field it fills.
template <class T, Eval E, class Field>
struct Binding {
    using Value = T;
    using Params = typename Field::Params;
    using Type = typename Field::Type;
    static constexpr Eval kEval = E;
    int id = 0;
    Field field{};
};

// A declaration's parameters (a ParamList) with the bindings of its bound entries, ids counted in
// this table.
template <std::size_t N, class Bindings>
struct Table : ParamList<N> {
    Bindings bindings{};
};

// A struct parameter (begin, members, end), named by its begin entry.
template <std::size_t N>
struct StructEntry : ParamList<N>, Describable<StructEntry<N>> {
    constexpr const char* name() const { return (*this)[0].name; }
};

constexpr ParamList<1> output(const char* name, RixSCType type) {
    ParamDecl d;
    d.name = name;
    d.type = type;
    d.access = k_RixSCOutput;
    return {d};
}
constexpr ParamList<1> outFloat(const char* name) { return output(name, k_RixSCFloat); }
constexpr ParamList<1> outColor(const char* name) { return output(name, k_RixSCColor); }

namespace detail {
template <class T, Eval E>
constexpr Entry<T, E> entry(const char* name, RixSCType type, bool hasDefault, int i = 0,
                            float x = 0.f, float y = 0.f, float z = 0.f, const char* s = "") {
    ParamDecl d;
    d.name = name;
    d.type = type;
    d.eval = E;
    d.hasDefault = hasDefault;
    d.i = i;
    d.f[0] = x, d.f[1] = y, d.f[2] = z;
    d.s = s;
    Entry<T, E> e{};
    e[0] = d;
    return e;
}
}  // namespace detail

// Inputs read once per batch, at index 0.
constexpr Entry<int, Eval::Uniform> uniformInt(const char* name, int dflt) {
    return detail::entry<int, Eval::Uniform>(name, k_RixSCInteger, true, dflt);
}
constexpr Entry<float, Eval::Uniform> uniformFloat(const char* name, float dflt) {
    return detail::entry<float, Eval::Uniform>(name, k_RixSCFloat, true, 0, dflt);
}
constexpr Entry<RtUString, Eval::Uniform> uniformString(const char* name, const char* dflt) {
    return detail::entry<RtUString, Eval::Uniform>(name, k_RixSCString, true, 0, 0.f, 0.f, 0.f,
                                                   dflt);
}

// Inputs promoted to one value per point.
constexpr Entry<float, Eval::Varying> varyingFloat(const char* name, float dflt) {
    return detail::entry<float, Eval::Varying>(name, k_RixSCFloat, true, 0, dflt);
}
constexpr Entry<int, Eval::Varying> varyingInt(const char* name, int dflt) {
    return detail::entry<int, Eval::Varying>(name, k_RixSCInteger, true, dflt);
}
constexpr Entry<RtColorRGB, Eval::Varying> varyingColor(const char* name, float r, float g,
                                                        float b) {
    return detail::entry<RtColorRGB, Eval::Varying>(name, k_RixSCColor, true, 0, r, g, b);
}
// A point, vector or normal (type says which).
constexpr Entry<RtFloat3, Eval::Varying> varyingTriple(const char* name, RixSCType type, float x,
                                                       float y, float z) {
    return detail::entry<RtFloat3, Eval::Varying>(name, type, true, 0, x, y, z);
}
constexpr Entry<RtFloat3, Eval::Varying> varyingVector(const char* name, float x, float y,
                                                       float z) {
    return varyingTriple(name, k_RixSCVector, x, y, z);
}

// Inputs the node evaluates itself (a network it re-evaluates, a text it may find missing),
// with or without a default member.
constexpr Entry<RtColorRGB, Eval::Manual> manualColor(const char* name, float r, float g, float b) {
    return detail::entry<RtColorRGB, Eval::Manual>(name, k_RixSCColor, true, 0, r, g, b);
}
constexpr Entry<float, Eval::Manual> manualFloat(const char* name, float dflt) {
    return detail::entry<float, Eval::Manual>(name, k_RixSCFloat, true, 0, dflt);
}
constexpr Entry<int, Eval::Manual> manualInt(const char* name, int dflt) {
    return detail::entry<int, Eval::Manual>(name, k_RixSCInteger, true, dflt);
}
template <class T>
constexpr Entry<T, Eval::Manual> manualWithoutDefault(const char* name, RixSCType type) {
    return detail::entry<T, Eval::Manual>(name, type, false);
}

// An open-length (arraySize 0) or fixed-length array input; its elements are evaluated by the
// node with their array index.
template <class T>
constexpr Entry<T, Eval::Manual> inArray(const char* name, RixSCType type, int arraySize) {
    Entry<T, Eval::Manual> e = detail::entry<T, Eval::Manual>(name, type, false);
    e[0].arraySize = arraySize;
    return e;
}

// A PxrManifold struct: begin, Q, Qradius, end. Members carry no default.
constexpr StructEntry<4> manifoldStruct(const char* name, RixSCAccess access) {
    StructEntry<4> l{};
    const RixSCType types[4] = {k_RixSCStructBegin, k_RixSCPoint, k_RixSCFloat, k_RixSCStructEnd};
    const char* names[4] = {name, "Q", "Qradius", name};
    for (std::size_t k = 0; k < 4; ++k) {
        l[k].name = names[k];
        l[k].type = types[k];
        l[k].access = access;
        l[k].structType = (k == 0 || k == 3) ? "PxrManifold" : "";
    }
    return l;
}
constexpr StructEntry<4> manifoldInput(const char* name = "manifold") {
    return manifoldStruct(name, k_RixSCInput);
}
constexpr StructEntry<4> manifoldOutput(const char* name = "result") {
    return manifoldStruct(name, k_RixSCOutput);
}

// A page of a parameter panel: params(page("Noise"), kSeed, kFrequency) puts the entries after it
// on the page "Noise", up to the next page. Entries placed on a page before (a block declared
// with its own pages) keep theirs.
struct Page {
    const char* name;
};
constexpr Page page(const char* name) { return {name}; }

namespace detail {
template <std::size_t N>
constexpr std::size_t entryCount(const ParamList<N>*) {
    return N;
}
constexpr std::size_t entryCount(const Page*) { return 0; }

// The bindings a part brings to a table it starts at offset in.
template <class Part>
constexpr std::tuple<> bindingsOf(const Part&, std::size_t) {
    return {};
}
template <class T, Eval E, class Field>
constexpr auto bindingsOf(const BoundEntry<T, E, Field>& b, std::size_t offset) {
    return std::tuple<Binding<T, E, Field>>{{static_cast<int>(offset), b.field}};
}
template <std::size_t N, class Bindings>
constexpr auto bindingsOf(const Table<N, Bindings>& t, std::size_t offset) {
    return std::apply(
        [offset](const auto&... b) {
            return std::tuple<std::decay_t<decltype(b)>...>{
                {b.id + static_cast<int>(offset), b.field}...};
        },
        t.bindings);
}

template <std::size_t... I, class... Parts>
constexpr auto bindingsOfAll(std::index_sequence<I...>, const Parts&... parts) {
    constexpr std::size_t counts[] = {entryCount(static_cast<const Parts*>(nullptr))..., 0};
    std::size_t offsets[sizeof...(Parts) + 1] = {};
    for (std::size_t k = 0; k < sizeof...(Parts); ++k) offsets[k + 1] = offsets[k] + counts[k];
    return std::tuple_cat(bindingsOf(parts, offsets[I])...);
}
}  // namespace detail

// How many parameters a declaration's list holds.
template <class List>
inline constexpr std::size_t kParamCount = detail::entryCount(static_cast<const List*>(nullptr));

// Concatenates entries and blocks into one declaration, in order, placing them on pages and
// keeping the bindings of bound entries (with their ids in the whole).
template <class... Parts>
constexpr auto params(const Parts&... parts) {
    using Bindings = decltype(detail::bindingsOfAll(std::index_sequence_for<Parts...>{}, parts...));
    // (A tuple cannot be assigned in a constant expression before C++20: it is built in place.)
    Table<(detail::entryCount(static_cast<const Parts*>(nullptr)) + ... + 0), Bindings> all{
        {}, detail::bindingsOfAll(std::index_sequence_for<Parts...>{}, parts...)};
    std::size_t k = 0;
    const char* current = nullptr;
    auto append = [&](const auto& part) {
        if constexpr (std::is_same<std::decay_t<decltype(part)>, Page>::value) {
            current = part.name;
        } else {
            for (std::size_t j = 0; j < part.size(); ++j, ++k) {
                all[k] = part[j];
                if (!all[k].ui.page) all[k].ui.page = current;
            }
        }
    };
    (append(parts), ...);
    return all;
}

// What a node is, beyond its parameters: its id in the renderer's node registry and the help its
// panel shows.
struct NodeInfo {
    int id = 0;
    const char* help = "";
};
// A NodeInfo in a macro's arguments, where braces would not hold its comma.
constexpr NodeInfo node(int id, const char* help) { return {id, help}; }

// --- lookups ---------------------------------------------------------------------------------

constexpr bool sameName(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// The id of the first entry named name; ill-formed in a constant expression when absent, so a
// misspelt name fails to compile.
template <std::size_t N>
constexpr int paramId(const ParamList<N>& list, const char* name) {
    for (std::size_t k = 0; k < N; ++k)
        if (sameName(list[k].name, name)) return static_cast<int>(k);
    throw "no parameter of that name";
}

// The id of member `member` of the struct whose begin entry is named structName.
template <std::size_t N>
constexpr int memberId(const ParamList<N>& list, const char* structName, const char* member) {
    const int begin = paramId(list, structName);
    for (std::size_t k = static_cast<std::size_t>(begin) + 1;
         k < N && list[k].type != k_RixSCStructEnd; ++k)
        if (sameName(list[k].name, member)) return static_cast<int>(k);
    throw "no member of that name";
}

template <std::size_t N>
constexpr int countLeadingOutputs(const ParamList<N>& list) {
    int n = 0;
    while (n < static_cast<int>(N) && list[n].access == k_RixSCOutput) ++n;
    return n;
}

// Checks the shape the host relies on: outputs first, struct begin and end paired.
template <std::size_t N>
constexpr bool wellFormed(const ParamList<N>& list) {
    const int outputs = countLeadingOutputs(list);
    const char* openStruct = nullptr;
    for (std::size_t k = 0; k < N; ++k) {
        if (static_cast<int>(k) >= outputs && list[k].access == k_RixSCOutput) return false;
        if (list[k].type == k_RixSCStructBegin) {
            if (openStruct) return false;
            openStruct = list[k].name;
        } else if (list[k].type == k_RixSCStructEnd) {
            if (!openStruct || !sameName(openStruct, list[k].name)) return false;
            openStruct = nullptr;
        }
    }
    return openStruct == nullptr;
}

// Whether every name a node's code can look up is unique: entries outside structs and the
// struct begins. (Members such as Q repeat in every struct; an end repeats its begin's name.)
template <std::size_t N>
constexpr bool namesUnique(const ParamList<N>& list) {
    bool inStruct[N ? N : 1] = {};
    bool open = false;
    for (std::size_t k = 0; k < N; ++k) {
        if (list[k].type == k_RixSCStructEnd) open = false;
        inStruct[k] = open || list[k].type == k_RixSCStructEnd;
        if (list[k].type == k_RixSCStructBegin) open = true;
    }
    for (std::size_t a = 0; a < N; ++a)
        for (std::size_t b = a + 1; b < N; ++b)
            if (!inStruct[a] && !inStruct[b] && sameName(list[a].name, list[b].name)) return false;
    return true;
}

constexpr bool sameEntry(const ParamDecl& a, const ParamDecl& b) {
    return sameName(a.name, b.name) && sameName(a.structType, b.structType) && a.type == b.type &&
           a.access == b.access && a.arraySize == b.arraySize && a.eval == b.eval &&
           a.hasDefault == b.hasDefault && a.i == b.i && a.f[0] == b.f[0] && a.f[1] == b.f[1] &&
           a.f[2] == b.f[2] && sameName(a.s, b.s);
}

// Whether block sits in list, entry for entry, from offset on.
template <std::size_t N, std::size_t M>
constexpr bool containsAt(const ParamList<N>& list, int offset, const ParamList<M>& block) {
    if (offset < 0 || static_cast<std::size_t>(offset) + M > N) return false;
    for (std::size_t k = 0; k < M; ++k)
        if (!sameEntry(list[offset + k], block[k])) return false;
    return true;
}

// list with the entry of entry's name described by entry instead, for a node on which that input
// acts otherwise; the input itself (type, default, reading, the field it fills) stays as it is.
template <class List, class E>
constexpr List describedAnew(List list, const E& entry) {
    const int k = paramId(list, entry[0].name);
    if (!sameEntry(list[k], entry[0])) throw "a new description must keep the input as it is";
    const char* page = list[k].ui.page;
    list[k] = entry[0];
    if (!list[k].ui.page) list[k].ui.page = page;
    return list;
}

// The id of entry E (a named constant of a declaration) in Owner's parameters; a compile error
// when Owner does not declare it.
template <class Owner, const auto& E>
inline constexpr int idOf = paramId(Owner::kParams, E[0].name);

}  // namespace tessera
