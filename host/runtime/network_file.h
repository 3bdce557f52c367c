// Network files and scene RIB: the shading networks a RIB stream describes.
//
//   ##RenderMan RIB
//   version 3.04
//   Option "searchpath" "string rixplugin" ["plugins:@"]
//   Option "searchpath" "string texture" ["textures:@"]
//   Option "user" "int texturemipbias" [1]
//   AttributeBegin
//     Attribute "identifier" "string name" ["ground"]
//     Pattern "qnGrayCells" "cells" "int seed" [7] "reference struct manifold" ["m:result"]
//     Bxdf "PxrDiffuse" "groundMtl" "reference color diffuseColor" ["cells:resultRGB"]
//     PointsPolygons [...] [...] [...] "P" [...]
//   AttributeEnd
//
// Any statement of RIB is read, ASCII or binary or both mixed; Pattern, Bxdf, Option "searchpath"
// and "user", Attribute "identifier", Declare, Format, the attribute blocks, archives (files,
// inline ArchiveBegin blocks and delayed-read procedurals) and IfBegin conditions are kept, the
// rest is skipped without keeping its values. A parameter is "type name" [values] (the brackets
// may be left out for one value), an array "type[n] name" [n values], a connection
// "reference type name" ["handle:output"], or a name alone that the standard or a Declare types.
// Search paths and archive names expand ${NAME} and $NAME (the environment, then Option "user").
// Pattern handles live in the block that declares them.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "network.h"
#include "render_state.h"

namespace tessera::host {

struct PatternStatement {
    std::string type, handle, origin;
    std::vector<ParamAssignment> params;
};

// The patterns one attribute block (or the file's top level) declares and can see, with the
// Bxdf that consumes them there, if any.
struct ShadingNetwork {
    std::string identifier;             // Attribute "identifier" "string name" of the block, or ""
    std::string bxdf, bxdfType;         // the consuming Bxdf's handle and type, or ""
    std::string origin;                 // where the block (or the file) begins
    std::vector<std::string> consumed;  // "handle:output" the Bxdf references, in order
    std::vector<ParamAssignment> bxdfParams;  // the Bxdf's parameters as written
    std::vector<PatternStatement> patterns;
    std::string name() const;  // identifier, else the Bxdf handle, else ""
};

struct NetworkFile {
    std::string path;
    std::vector<ShadingNetwork> networks;
    std::vector<ParamAssignment> userOptions;      // Option "user" entries
    std::optional<std::string> pluginSearchPath;   // Option "searchpath" "string rixplugin"
    std::optional<std::string> textureSearchPath;  // Option "searchpath" "string texture"
    std::optional<std::pair<int, int>> format;     // Format's width and height
    std::vector<std::string> warnings;             // what was read but could not be used
    // What was passed over, in one line: "skipped 3 statements: Sphere ×2, Display ×1"; empty
    // when nothing was.
    std::string skipped;
};

// What reading one scene may cost at most, so that a small file (a compressed one above all)
// can make tessera neither read without end nor hold more memory than a scene needs. Passing one
// is an Error placed at file:line:column that names the environment variable raising it, for
// honest huge scenes; docs/limits.md lists them.
struct ReadLimits {
    // ReadArchive statements followed over the whole read, each time one is read again.
    std::int64_t archiveReads = 10000;  // TESSERA_MAX_ARCHIVE_READS
    // Characters read over all files, after decompression.
    std::int64_t bytes = std::int64_t(4) << 30;  // TESSERA_MAX_SCENE_BYTES
    // The characters of one word, number or string.
    std::int64_t tokenBytes = std::int64_t(1) << 20;  // TESSERA_MAX_TOKEN_BYTES
    // The values of one parameter that is kept (values of skipped statements are not held).
    std::int64_t arrayValues = 1000000;  // TESSERA_MAX_ARRAY_VALUES
    // Attribute, world and frame blocks open at once.
    std::int64_t nesting = 10000;  // TESSERA_MAX_NESTING
    // The characters of a search path as written, and of the archive path once expanded ('&'
    // repeats the previous path; a folder named twice is kept once).
    std::int64_t searchPathBytes = 65536;  // TESSERA_MAX_SEARCHPATH_BYTES

    // The defaults, each replaced by its environment variable when that is set.
    static ReadLimits fromEnvironment();
};

// The whole number an environment variable sets a limit to, or fallback when it is unset or
// empty; Error naming the variable when it is not a whole number from 1 to 2^62.
std::int64_t limitFromEnvironment(const char* variable, std::int64_t fallback);

// Throws Error "file:line:column: what was expected". Text is read as it stands (ReadArchive is
// not followed but counted as skipped).
NetworkFile parseNetworkText(const std::string& text, const std::string& path,
                             const ReadLimits& limits = ReadLimits::fromEnvironment());
// The same, read from a stream as it comes (stdin).
NetworkFile readNetworkStream(std::istream& in, const std::string& path,
                              const ReadLimits& limits = ReadLimits::fromEnvironment());
// Reads a file, plain or gzip-compressed (told by its content), and the archives it reads.
NetworkFile readNetworkFile(const std::string& path,
                            const ReadLimits& limits = ReadLimits::fromEnvironment());

// The network named by the name networkName gives it, or by identifier or Bxdf handle when only
// one network has that; with an empty name the file's only network. Throws Error listing the
// networks when the name matches none or the choice is ambiguous.
const ShadingNetwork& chooseNetwork(const NetworkFile& file, const std::string& name);

// The name that tells the file's network apart and that chooseNetwork takes: its identifier,
// else its Bxdf handle; when another network has that name too, its Bxdf handle if that alone is
// unique, else the name and its place among the networks so named ("bxdf#2").
std::string networkName(const NetworkFile& file, std::size_t index);

// The file's top-level options and its first network as RIB that parseNetworkText reads back
// to the same NetworkFile (less the warnings, what was skipped and the origins): how a network
// made or changed in memory is saved or sent elsewhere.
std::string networkText(const NetworkFile& file);

// One line per network for listing: "identifier  bxdf (type)  N nodes  consumes a:x, b:y", tab
// separated, each name with its control characters escaped (printable()).
std::string describeNetwork(const ShadingNetwork& network);

// The plug-in search path a file asks for: its rixplugin list with '@' replaced by the default
// path and relative folders taken from the file's folder; the default path when it sets none.
std::vector<std::string> pluginSearchPath(const NetworkFile& file,
                                          const std::vector<std::string>& defaults);

// The texture search path a file asks for, in the same form; its default is the given folders
// and then the file's own folder.
std::vector<std::string> textureSearchPath(const NetworkFile& file,
                                           const std::vector<std::string>& defaults);

// Sets the file's user options ("user:name") on the render state.
void applyUserOptions(const NetworkFile& file, RenderState& state);

struct BuildOptions {
    // "handle:output" the run shows or evaluates: only the nodes upstream of them are built, so
    // that nodes with no plug-in elsewhere in the material do not matter. Empty: every node.
    std::vector<std::string> outputs;
    // Nodes with no plug-in are left out and connections from them read as unconnected (the
    // parameter's default), with one warning naming them; otherwise they are refused.
    bool missingUnconnected = false;
};

// Adds the Patterns of the network to the network and resolves the connections. Node types with
// no plug-in on the host's search path are refused together, each type named once. Returns the
// warnings of the build (the nodes left out).
std::vector<std::string> buildNetwork(const ShadingNetwork& source, const std::string& path,
                                      Network& network, const BuildOptions& options);
void buildNetwork(const ShadingNetwork& source, const std::string& path, Network& network);

// What keeps a network from rendering, found without building it: the node types with no plug-in
// (each once) and the references that lead nowhere ("handle:output (why)").
struct NetworkCheck {
    std::vector<std::string> missingTypes;
    std::vector<std::string> dangling;
};
NetworkCheck checkNetwork(const ShadingNetwork& network, Host& host);
// The file's only network (as chooseNetwork with no name).
void buildNetwork(const NetworkFile& file, Network& network);

}  // namespace tessera::host
