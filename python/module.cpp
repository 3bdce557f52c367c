// The Python module tessera._tessera: Host and Network over the host runtime and the commands'
// own code. Arrays come in and go out as NumPy arrays, without copies where the layout allows;
// runs release the interpreter's lock; C++ failures become the package's exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <thread>

#include "image_file.h"
#include "info.h"
#include "python_network.h"
#include "render.h"
#include "tile_plan.h"

namespace py = pybind11;

namespace tessera::python {

namespace {

// --- errors -------------------------------------------------------------------------------

py::object errorClass(const char* name) { return py::module_::import("tessera.errors").attr(name); }

// Sets Python's error indicator and throws error_already_set, which takes the indicator over and
// carries it through the C++ frames until pybind11 hands it back to Python. The caller must hold
// the interpreter's lock.
[[noreturn]] void raise(py::object type, py::object value) {
    PyErr_SetObject(type.ptr(), value.ptr());
    throw py::error_already_set();
}

// The exception object is made by calling the Python class with the message, so the class's own
// constructor runs. Like raise, this needs the interpreter's lock.
[[noreturn]] void raiseNetworkError(const std::string& message) {
    const py::object type = errorClass("NetworkError");
    raise(type, type(message));
}

// The command's advice in Python's words: "such as --set h.p=v" becomes
// "such as network.set("h.p", v)".
std::string pythonWords(std::string message) {
    // Everything after the flag up to the end of the message counts as the assignment, so the
    // advice has to come last in it. The split is at the first '=', which leaves any further '='
    // in the value: "a.b=x=y" gives "a.b" and "x=y".
    const std::string flag = "such as --set ";
    const std::size_t at = message.find(flag);
    if (at == std::string::npos) return message;
    const std::string assignment = message.substr(at + flag.size());
    const std::size_t eq = assignment.find('=');
    if (eq == std::string::npos) return message;
    return message.substr(0, at) + "such as network.set(\"" + assignment.substr(0, eq) + "\", " +
           assignment.substr(eq + 1) + ")";
}

// A failure of the commands' code as Python's: a node's status as NodeError, a bad network as
// NetworkError, a bad argument as ValueError.
void translate(std::exception_ptr p) {
    // pybind11 calls this with the exception that left a bound function. An exception thrown from
    // here, whether by raise or because no handler matched, goes on to the next translator, and
    // pybind11's own turn error_already_set and the standard exceptions into Python errors.
    try {
        if (p) std::rethrow_exception(p);
    } catch (const cli::NodeFailed& e) {
        const py::object type = errorClass("NodeError");
        // Handle, type and status are passed beside the message, so the Python class receives them
        // as separate values and callers need not parse the text.
        raise(type, type(pythonWords(e.what()), e.handle, e.type, e.status));
    } catch (const cli::Failure& e) {
        // The failure's code picks the class: 2 becomes ValueError, 1 becomes NetworkError, and
        // any other code leaves as a runtime_error, which Python sees as RuntimeError.
        if (e.code == 2) throw py::value_error(e.what());
        if (e.code == 1) raiseNetworkError(e.what());
        throw std::runtime_error(e.what());
    } catch (const host::Error& e) {
        raiseNetworkError(e.what());
    }
}

// --- messages and runs --------------------------------------------------------------------

// Lines for the logger "tessera", without the command's own "tessera: " and "warning: ".
void passOn(const std::vector<std::string>& lines) {
    // Returning early spares the import of logging on the frequent calls with nothing to say, such
    // as the 50 ms ticks of runReleased. Past this point the interpreter's lock is needed.
    if (lines.empty()) return;
    const py::object logger = py::module_::import("logging").attr("getLogger")("tessera");
    for (std::string line : lines) {
        // The prefixes are tried once each, in this order, and only at the start of the line:
        // "tessera: warning: x" becomes "x", while "warning: tessera: x" keeps its "tessera: ".
        for (const char* prefix : {"tessera: ", "warning: "})
            if (line.rfind(prefix, 0) == 0) line.erase(0, std::strlen(prefix));
        // With no further arguments logging does not apply % formatting, so a percent sign in a
        // message is left as it is.
        logger.attr("warning")(line);
    }
}

// Runs work on a thread of its own while this one, without the interpreter's lock, waits: every
// 50 ms it passes the messages on to logging and looks for Ctrl-C, which sets cancel so that
// the run stops at its next node. Other Python threads run meanwhile. A KeyboardInterrupt
// raised here outranks what the work threw.
template <class Work>
void runReleased(MessageQueue& messages, std::atomic<bool>& cancel, const Work& work) {
    // The worker writes error and done, and this thread reads error only after the join, so error
    // needs no lock of its own. done is read while the worker still runs and is therefore guarded
    // by the mutex.
    std::exception_ptr error;
    bool done = false;
    std::mutex mutex;
    std::condition_variable finished;
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;  // a pending KeyboardInterrupt
    {
        // From here to the end of the block this thread does not hold the interpreter's lock, and
        // neither does the worker, so work must not touch Python objects.
        py::gil_scoped_release released;
        // Whatever work throws is stored instead of leaving the thread function, where it would
        // end the process through std::terminate.
        std::thread worker([&] {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            // done changes under the mutex so that the waiting thread cannot test it, find it
            // false and then miss the notification before it sleeps.
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            finished.notify_one();
        });
        std::unique_lock<std::mutex> lock(mutex);
        // wait_for returns the predicate's value: false after 50 ms without a result, which runs
        // the body once, and true as soon as the work is done, which ends the loop.
        while (!finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
            // The mutex is given up before waiting for the interpreter's lock, which another
            // Python thread may hold for a while; otherwise the worker could not report that it is
            // done in the meantime.
            lock.unlock();
            {
                py::gil_scoped_acquire held;
                try {
                    passOn(messages.take());
                } catch (const py::error_already_set&) {  // a broken handler: the run goes on
                }
                // Once an interrupt is stored, signals are no longer checked, so a second Ctrl-C
                // cannot overwrite the three references held here. Python runs signal handlers in
                // its main thread only, so for a call from another thread this check finds
                // nothing.
                if (!type && PyErr_CheckSignals() != 0) {
                    // Fetching moves the exception out of Python's indicator, so that the logging
                    // calls of later ticks do not run with an error already set.
                    PyErr_Fetch(&type, &value, &trace);
                    cancel = true;
                }
            }
            lock.lock();
        }
        lock.unlock();
        // The worker refers to this function's locals, so it has to end before they go; destroying
        // a thread that is still joinable would also terminate the process.
        worker.join();
    }
    // Picks up the messages queued since the last tick, or all of them when the work took less
    // than 50 ms. The interpreter's lock is held again here.
    passOn(messages.take());
    if (type) {
        // PyErr_Restore takes over the references that PyErr_Fetch handed out, so they are not
        // released here.
        PyErr_Restore(type, value, trace);
        throw py::error_already_set();
    }
    // Rethrowing on the calling thread lets the exception reach translate as if work had run here
    // directly.
    if (error) std::rethrow_exception(error);
}

// --- arguments ----------------------------------------------------------------------------

// A parameter's value as the network file would write it: numbers separated by spaces, or text.
std::string valueText(py::handle v, const std::string& what) {
    // The order of the tests matters. A str is also a sequence and would be taken apart as a list,
    // and Python's bool is a kind of int, so True would come out as "True" instead of "1". NumPy
    // arrays pass the number check as well, which is why sequences are excluded from the float
    // case.
    if (py::isinstance<py::str>(v)) return v.cast<std::string>();
    if (py::isinstance<py::bool_>(v)) return v.cast<bool>() ? "1" : "0";
    if (PyLong_Check(v.ptr())) return py::str(v);
    // repr of a float reads back to the same double
    if (PyFloat_Check(v.ptr()) || (PyNumber_Check(v.ptr()) && !PySequence_Check(v.ptr())))
        return py::repr(py::float_(py::reinterpret_borrow<py::object>(v)));
    if (py::isinstance<py::sequence>(v) || py::isinstance<py::array>(v)) {
        std::string out;
        // Each element goes through valueText again, so [1, 0.5, True] becomes "1 0.5 1" and an
        // empty list becomes empty text. Text and nested lists are refused, because the flat
        // result could not show where one element ends.
        for (py::handle e : py::iter(v)) {
            if (py::isinstance<py::str>(e) || py::isinstance<py::sequence>(e))
                throw py::type_error(what + ": expected numbers in the list, got " +
                                     std::string(py::str(py::type::of(e).attr("__name__"))));
            out += (out.empty() ? "" : " ") + valueText(e, what);
        }
        return out;
    }
    throw py::type_error(what + ": expected a number, a list of numbers or a str, got " +
                         std::string(py::str(py::type::of(v).attr("__name__"))));
}

// None gives an empty list, which evalNetwork and render replace with the default output. A single
// str counts as a list of one.
std::vector<std::string> stringList(const py::object& v, const char* what) {
    if (v.is_none()) return {};
    if (py::isinstance<py::str>(v)) return {v.cast<std::string>()};
    try {
        return v.cast<std::vector<std::string>>();
    } catch (const py::cast_error&) {
        // pybind11's cast error would not say which argument was wrong, so it is replaced by a
        // TypeError that names it.
        throw py::type_error(std::string(what) + ": expected a str or a list of str");
    }
}

// os.fspath turns str and path objects alike into text. A single path is recognised before the
// loop, since iterating the str "ab" would yield the two folders "a" and "b".
std::vector<std::string> pathList(const py::object& v, const char* what) {
    if (v.is_none()) return {};
    const py::object fspath = py::module_::import("os").attr("fspath");
    if (py::isinstance<py::str>(v) || py::hasattr(v, "__fspath__"))
        return {fspath(v).cast<std::string>()};
    std::vector<std::string> out;
    // One handler covers both a value that cannot be iterated and an element that os.fspath
    // refuses, such as the 1 in [1].
    try {
        for (py::handle e : py::iter(v)) out.push_back(fspath(e).cast<std::string>());
    } catch (const py::error_already_set&) {
        throw py::type_error(std::string(what) + ": expected a folder or a list of folders");
    }
    return out;
}

// Accepts a str or an object with __fspath__; for other types os.fspath itself raises the
// TypeError.
std::string pathOf(const py::object& v) {
    return py::module_::import("os").attr("fspath")(v).cast<std::string>();
}

// An array of numbers as float32, C order, without a copy when it is one already; rows rows (any
// when -1) of columns numbers each (a 1-D array when columns is 0). Every value must be finite:
// a point at infinity has no pattern.
py::array_t<float> floatArray(const py::object& obj, const char* name, std::int64_t rows,
                              int columns) {
    py::array a;
    try {
        // A failed conversion shows up either as an exception or as an empty array. Both leave a
        // empty, and the test that follows reports them in the same words.
        a = py::array::ensure(obj);
    } catch (const py::error_already_set&) {
    }
    if (!a) throw py::type_error(std::string(name) + ": expected an array of numbers");
    // Floats, signed and unsigned integers pass. Booleans, complex numbers, strings and objects
    // are refused here, because the forced cast below would convert some of them silently, for
    // instance by dropping an imaginary part.
    const char kind = a.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u')
        throw py::type_error(std::string(name) + ": expected an array of numbers, got dtype " +
                             std::string(py::str(a.dtype())));
    const std::string shape = columns ? "(n, " + std::to_string(columns) + ")" : "(n,)";
    // The number of dimensions has to match exactly: a single point given as shape (3,) is refused
    // where (n, 3) is expected and has to be passed as (1, 3).
    const bool shaped = columns ? a.ndim() == 2 && a.shape(1) == columns : a.ndim() == 1;
    if (!shaped || (rows >= 0 && a.shape(0) != rows))
        throw py::value_error(std::string(name) + ": expected shape " + shape +
                              (rows >= 0 ? " with n = " + std::to_string(rows) : "") + ", got " +
                              std::string(py::str(py::tuple(py::cast(
                                  std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim()))))));
    if (a.shape(0) > INT_MAX)  // checked before any copy: a broadcast view may claim anything
        throw py::value_error(std::string(name) + ": at most " + std::to_string(INT_MAX) +
                              " points, got " + std::to_string(a.shape(0)));
    auto f = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!f) throw py::error_already_set();
    // The check runs on the converted values, so a float64 such as 1e300, finite in the caller's
    // array but infinite as float32, is refused too. The row comes from the flat index: k = 7 with
    // 3 columns is row 2, and a 1-D array counts each value as a row.
    const float* v = f.data();
    for (py::ssize_t k = 0, n = f.size(); k < n; ++k)
        if (!std::isfinite(v[k]))
            throw py::value_error(std::string(name) + ": row " +
                                  std::to_string(k / std::max(1, columns)) +
                                  " holds a nan or inf value");
    return f;
}

// The arrays of a call's points, held while they are read.
struct HeldPoints {
    std::vector<py::array_t<float>> arrays;
    // Holds raw pointers into the arrays above, so it can be used only while this struct keeps
    // them alive.
    PointArrays view;
};

// Checks the arguments of eval and fills held. P comes first because its row count n is what the
// other arrays must match. Arguments that are None leave their field of the view untouched.
void readPoints(const py::object& P, const py::object& st, const py::object& radius,
                const py::object& Po, const py::object& primvars, HeldPoints& held) {
    // Storing the array_t adds a reference to the same NumPy array and copies no numbers. The
    // returned pointer stays good when the vector grows, since the data belongs to the NumPy
    // object and not to the vector's element.
    const auto hold = [&](py::array_t<float> a) {
        held.arrays.push_back(a);
        return a.data();
    };
    const py::array_t<float> p = floatArray(P, "P", -1, 3);
    const std::int64_t n = p.shape(0);
    if (n == 0) throw py::value_error("P: no points (expected shape (n, 3) with n > 0)");
    PointArrays& v = held.view;
    v.count = n;
    v.P = hold(p);
    if (!Po.is_none()) v.Po = hold(floatArray(Po, "Po", n, 3));
    if (!st.is_none()) v.st = hold(floatArray(st, "st", n, 2));
    if (!radius.is_none()) {
        // A NumPy array also passes PyNumber_Check, so arrays are excluded by name and take the
        // per-point branch, as does a list. The finite test comes after the cast and so also
        // catches a number too large for a float.
        if (PyNumber_Check(radius.ptr()) && !py::isinstance<py::array>(radius)) {
            v.radiusValue = radius.cast<float>();
            if (!std::isfinite(v.radiusValue))
                throw py::value_error("radius: expected a finite number");
        } else {
            v.radius = hold(floatArray(radius, "radius", n, 0));
        }
    }
    if (primvars.is_none()) return;
    if (!py::isinstance<py::dict>(primvars))
        throw py::type_error("primvars: expected a dict of name: array");
    for (const auto& [key, value] : primvars.cast<py::dict>()) {
        const std::string name = py::str(key);
        const std::string what = "primvars['" + name + "']";
        const py::array a = py::array::ensure(value);
        // Any 2-D array is expected to have three columns and anything else to be 1-D; floatArray
        // then does the real check. An (n, 2) array is therefore refused with "expected shape (n,
        // 3)".
        const int columns = a && a.ndim() == 2 ? 3 : 0;
        const float* values = hold(floatArray(value.cast<py::object>(), what.c_str(), n, columns));
        v.primvars.push_back({RtUString::UstrMakeUnique(name.c_str()), columns ? 3 : 1, values});
    }
}

host::RunOptions runOptions(int threads, const py::object& batch, bool indirect) {
    host::RunOptions o;
    if (threads < 0 || threads > 1024)
        throw py::value_error("threads: expected 0 (every core) to 1024, got " +
                              std::to_string(threads));
    o.threads = threads;
    // None keeps the batch size RunOptions starts with. The range is tested on the long, before it
    // is narrowed to int.
    if (!batch.is_none()) {
        const long b = batch.cast<long>();
        if (b < 1 || b > (1 << 20))
            throw py::value_error("batch: expected 1 to 1048576 points, got " + std::to_string(b));
        o.batchSize = static_cast<int>(b);
    }
    o.indirect = indirect;
    return o;
}

cli::Picture picture(const py::object& size, const std::string& view, const py::object& window,
                     int samples, int threads, const py::object& batch, bool indirect) {
    cli::Picture p;
    // A single int means a square, so 512 gives 512 x 512; anything else has to convert to a list
    // of two integers.
    if (py::isinstance<py::int_>(size)) {
        p.width = p.height = size.cast<int>();
    } else {
        const auto wh = size.cast<std::vector<long>>();
        if (wh.size() != 2) throw py::value_error("size: expected (width, height)");
        if (wh[0] > INT_MAX || wh[1] > INT_MAX) throw py::value_error("size: too large");
        p.width = static_cast<int>(wh[0]), p.height = static_cast<int>(wh[1]);
    }
    if (p.width < 1 || p.height < 1) throw py::value_error("size: expected positive sizes");
    if (samples < 1 || samples > 64)
        throw py::value_error("samples: expected 1 to 64 per axis, got " + std::to_string(samples));
    // The cast makes the whole product 64 bits wide. At 4096 x 4096 pixels, 8 samples per axis
    // give 1073741824 samples and pass, while 16 give 4294967296 and are refused.
    if (static_cast<long long>(p.width) * p.height * samples * samples > INT_MAX)
        throw py::value_error("too many samples (size times samples squared exceeds 2^31)");
    if (view != "plane" && view != "sphere")
        throw py::value_error("view: expected 'plane' or 'sphere', got '" + view + "'");
    p.samples = samples;
    p.sphere = view == "sphere";
    // The default depends on the view, so p.sphere has to be set first. A window given by the
    // caller then replaces all four numbers.
    cli::defaultWindow(p.sphere, p.window);
    if (!window.is_none()) {
        const auto w = window.cast<std::vector<float>>();
        // The length is checked before the copy, which would otherwise write past the four numbers
        // of p.window or leave some of them at their defaults.
        if (w.size() != 4) throw py::value_error("window: expected (x0, y0, x1, y1)");
        std::copy(w.begin(), w.end(), p.window);
        for (float x : w)
            if (!std::isfinite(x)) throw py::value_error("window: expected finite numbers");
        // Only a width or height of zero is refused; a reversed window, with x0 = 1 and x1 = 0,
        // passes.
        if (w[0] == w[2] || w[1] == w[3]) throw py::value_error("window: must not be empty");
    }
    p.options = runOptions(threads, batch, indirect);
    return p;
}

// A vector of floats (any allocator) as a NumPy array of the given shape that owns it: no copy.
template <class Floats>
py::array_t<float> arrayOf(Floats&& values, std::vector<py::ssize_t> shape) {
    using Owned = std::decay_t<Floats>;
    // The vector moves to the heap, or is copied there when the caller passes an lvalue, because
    // it has to outlive this call.
    auto* owned = new Owned(std::forward<Floats>(values));
    // The capsule owns the vector and deletes it when the last array that refers to it is gone.
    // Since it exists before the array does, the vector is also freed if making the array throws.
    py::capsule free(owned, [](void* p) { delete static_cast<Owned*>(p); });
    // Passing the capsule as the base is what avoids the copy: without a base pybind11 would
    // duplicate the data. The shape has to match the vector's length.
    return py::array_t<float>(shape, owned->data(), free);
}

// --- the classes --------------------------------------------------------------------------

struct PyNetwork {
    std::shared_ptr<NetworkState> state;
    // The same queue is given to the NetworkState, so what building the network has to say is
    // found here and can be logged once the interpreter's lock is held.
    std::shared_ptr<MessageQueue> messages;

    // Gets the session a run works on. The interpreter's lock is released while the state provides
    // it, since that may mean building the network, and is held again for passing the messages on.
    // The returned pointer keeps the session alive for as long as the run holds it.
    std::shared_ptr<const cli::Session> session() {
        std::shared_ptr<const cli::Session> s;
        {
            py::gil_scoped_release released;
            s = state->session();
        }
        passOn(messages->take());
        return s;
    }
};

struct PyHost {
    std::vector<std::string> pluginPath;  // the folders given, searched first
    std::unique_ptr<host::Host> infoHost;

    // The host is made on the first request for node information and kept for later ones, so a
    // Host that is used only to load networks never builds it.
    host::Host& forInfo() {
        if (!infoHost)
            infoHost = std::make_unique<host::Host>(
                host::defaultSearchPath(cli::checkedPluginPath(pluginPath)));
        return *infoHost;
    }

    // The common end of load(), parse() and network(): it turns the Python arguments into
    // settings, reports what reading the file had to say, narrows the file to one network and
    // wraps the result. It uses Python objects throughout, so the interpreter's lock must be held.
    PyNetwork network(host::NetworkFile file, const py::object& network,
                      const py::object& texturePath, const py::object& options) {
        auto messages = std::make_shared<MessageQueue>();
        NetworkSettings settings;
        settings.pluginPath = pluginPath;
        settings.texturePath = pathList(texturePath, "texture_path");
        if (!options.is_none()) {
            if (!py::isinstance<py::dict>(options))
                throw py::type_error("options: expected a dict of user options");
            // Each option becomes text of the form name=value: {"texturemipbias": 1} gives
            // "texturemipbias=1".
            for (const auto& [name, value] : options.cast<py::dict>())
                settings.options.push_back(std::string(py::str(name)) + "=" +
                                           valueText(value, "options"));
        }
        // The path tells the two empty cases apart: Host.network() passes a file without a path
        // and may start with nothing in it, whereas text or a file that was read has to contain a
        // network.
        if (!file.path.empty() && file.networks.empty())
            raiseNetworkError(file.path + ": the network has no Pattern statements" +
                              (file.skipped.empty() ? "" : " (" + file.skipped + ")"));
        std::vector<std::string> said = file.warnings;
        if (!file.skipped.empty()) said.push_back(file.path + ": " + file.skipped);
        passOn(said);  // once, here, rather than at every build of the network
        file.warnings.clear(), file.skipped.clear();
        if (!file.networks.empty()) {
            // The choice is stored in an object of its own before file.networks is replaced,
            // because it is picked from that very list. From here on the file holds a single
            // network.
            const std::string name = network.is_none() ? "" : network.cast<std::string>();
            host::ShadingNetwork chosen = host::chooseNetwork(file, name);
            file.networks = {std::move(chosen)};
        }
        // State and wrapper share one queue: the state adds messages to it, and the wrapper's
        // methods hand them to logging.
        return {std::make_shared<NetworkState>(std::move(file), settings, messages), messages};
    }
};

// The description takes the detour through JSON text so that the Python dict has the content that
// nodeInfoJson writes, without a second list of fields to keep in step.
py::dict nodeInfo(PyHost& h, const std::string& type) {
    const std::string json = cli::nodeInfoJson(h.forInfo(), type);
    return py::module_::import("json").attr("loads")(json);
}

host::NetworkFile readFile(const std::string& path) {
    std::error_code ec;
    // The overload with an error code does not throw, so a path that cannot be examined is
    // reported as missing too.
    if (!std::filesystem::exists(path, ec)) {
        const py::object e = py::module_::import("builtins").attr("FileNotFoundError");
        // OSError classes called with three arguments fill errno, strerror and filename, so
        // callers can read those as they would after a failed open().
        raise(e, e(ENOENT, "No such network file", path));
    }
    // Released only after the existence check, because raise needs the interpreter's lock. If
    // reading throws, leaving the scope takes the lock back before the exception is translated.
    py::gil_scoped_release released;
    return host::readNetworkFile(path);
}

// "handle.param" split at its last dot.
std::pair<std::string, std::string> target(const std::string& t, const char* what) {
    // Splitting at the last dot allows dots in the handle: "a.b.c" is parameter "c" of "a.b". Text
    // without a dot, or with nothing before or after the last one, is refused.
    const std::size_t dot = t.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == t.size())
        throw py::value_error(std::string(what) + ": expected 'handle.param', got '" + t + "'");
    return {t.substr(0, dot), t.substr(dot + 1)};
}

// Converts all keyword values before the network is touched, since valueText needs the
// interpreter's lock and a value of the wrong type should fail before the node is added.
void add(PyNetwork& n, const std::string& type, const std::string& handle,
         const py::kwargs& params) {
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& [name, value] : params) {
        const std::string key = py::str(name);
        values.emplace_back(key, valueText(value, "add " + handle + "." + key));
    }
    py::gil_scoped_release released;
    // The node is added before its parameters are set, as set addresses it by handle. The last
    // argument of both calls names the operation, for example "add cells.frequency".
    n.state->add(type, handle, "add " + handle + " (" + type + ")");
    for (const auto& [name, value] : values)
        n.state->set(handle, name, value, "add " + handle + "." + name);
}

void set(PyNetwork& n, const std::string& where, const py::object& value) {
    // Target and value are turned into plain strings first; after the lock is released no Python
    // object may be used.
    const auto [handle, name] = target(where, "set");
    const std::string text = valueText(value, "set " + where);
    py::gil_scoped_release released;
    n.state->set(handle, name, text, "set " + where);
}

void connect(PyNetwork& n, const std::string& from, const std::string& to) {
    const auto [handle, name] = target(to, "connect");
    // Checks the form alone: "cells:resultF" passes, ":resultF" and "cells:" do not. The search
    // for a colon also has to come first, because front() and back() are not allowed on an empty
    // string.
    if (from.find(':') == std::string::npos || from.front() == ':' || from.back() == ':')
        throw py::value_error("connect: expected the output as 'handle:output', got '" + from +
                              "'");
    py::gil_scoped_release released;
    n.state->connect(from, handle, name, "connect " + from + " to " + to);
}

py::dict evalNetwork(PyNetwork& n, const py::object& P, const py::object& outputs,
                     const py::object& st, const py::object& radius, const py::object& Po,
                     const py::object& primvars, int threads, const py::object& batch,
                     bool indirect) {
    // Options and arrays are checked before the session is fetched, so a wrong argument is
    // reported without waiting for the network to be built.
    host::RunOptions options = runOptions(threads, batch, indirect);
    HeldPoints held;
    readPoints(P, st, radius, Po, primvars, held);
    const auto s = n.session();
    std::vector<std::string> labels = stringList(outputs, "outputs");
    if (labels.empty()) labels = {s->defaultOutput};
    std::vector<host::OutputRef> refs;
    for (const std::string& label : labels) {
        // One label can stand for several outputs, as a manifold does with its Q and Qradius, so
        // the result can have more entries than the labels asked for.
        const cli::RequestedOutput r = cli::requestOutput(*s->network, label);
        refs.insert(refs.end(), r.refs.begin(), r.refs.end());
    }
    py::dict result;
    std::vector<float*> outs;
    const auto count = static_cast<py::ssize_t>(held.view.count);
    for (const host::OutputRef& ref : refs) {
        const int c = host::componentsOf(ref.type);
        py::array_t<float> a =
            c == 1 ? py::array_t<float>({count}) : py::array_t<float>({count, py::ssize_t(c)});
        // pybind11 hands out the new array without initialising it, so without this fill an output
        // that is not written would show arbitrary numbers.
        std::fill_n(a.mutable_data(), a.size(), 0.f);  // an output not produced stays 0
        outs.push_back(a.mutable_data());
        result[py::str(ref.label)] = a;
    }
    std::atomic<bool> cancel{false};
    options.cancel = &cancel;
    // The run gets only C++ data and raw pointers into the NumPy arrays, so it can write the
    // results in place without the interpreter's lock. held and the session stay alive on this
    // frame until it returns.
    runReleased(*n.messages, cancel, [&] { evaluate(*s, held.view, refs, outs, options); });
    return result;
}

// The pixels (x0, y0, x1, y1) of a render's region, checked when it is rendered.
void readRegion(const py::object& region, cli::Picture& p) {
    if (region.is_none()) return;
    std::vector<long> r;
    // A failed cast leaves r empty, so the length test below reports it with the same TypeError as
    // a list of the wrong length.
    try {
        r = region.cast<std::vector<long>>();
    } catch (const py::cast_error&) {
    }
    if (r.size() != 4) throw py::type_error("region: expected (x0, y0, x1, y1) in pixels");
    for (std::size_t k = 0; k < 4; ++k) {
        // The range is tested on the long values, before the cast to int could change them.
        if (r[k] < 0 || r[k] > INT_MAX)
            throw py::value_error("region: expected pixels inside the image");
        p.region[k] = static_cast<int>(r[k]);
    }
    // x1 and y1 are exclusive and may equal the image size: in a 512 x 512 image (256, 0, 512,
    // 256) is the top right quarter.
    if (r[2] <= r[0] || r[3] <= r[1] || r[2] > p.width || r[3] > p.height)
        throw py::value_error("region: expected a non-empty part of the " +
                              std::to_string(p.width) + "x" + std::to_string(p.height) +
                              " image, got (" + std::to_string(r[0]) + ", " + std::to_string(r[1]) +
                              ", " + std::to_string(r[2]) + ", " + std::to_string(r[3]) + ")");
}

// Checks picture and region first, then gets the session, renders all requested outputs in one run
// and shapes the result. A single output is handed over without a copy of its vector in arrayOf,
// while several are interleaved into a new array.
py::array_t<float> render(PyNetwork& n, const py::object& size, const py::object& show,
                          const std::string& view, const py::object& window, int samples,
                          int threads, const py::object& batch, bool indirect,
                          const py::object& region) {
    cli::Picture p = picture(size, view, window, samples, threads, batch, indirect);
    readRegion(region, p);
    const auto s = n.session();
    std::vector<std::string> shows = stringList(show, "show");
    // An empty name asks for the default output, so the list passed to the renderer is not empty.
    if (shows.empty()) shows = {""};
    std::atomic<bool> cancel{false};
    p.options.cancel = &cancel;
    std::vector<cli::RenderedOutput> images;
    runReleased(*n.messages, cancel, [&] {
        host::RunResult result;
        images = cli::renderOutputs(*s, shows, p, &result);  // one pass for all outputs
    });
    const bool whole = region.is_none();
    // With a region the array has the size of that part: (64, 0, 128, 32) gives 32 rows of 64
    // pixels.
    const py::ssize_t h = whole ? p.height : p.region[3] - p.region[1];
    const py::ssize_t w = whole ? p.width : p.region[2] - p.region[0];
    const py::ssize_t c = 3 * static_cast<py::ssize_t>(shows.size());
    if (images.size() == 1) return arrayOf(images[0].rgb(), {h, w, 3});
    py::array_t<float> out({h, w, c});  // each output's three channels in turn, a grey's repeated
    float* o = out.mutable_data();
    for (py::ssize_t pixel = 0; pixel < h * w; ++pixel)
        for (std::size_t k = 0; k < images.size(); ++k) {
            // An image stores one or three channels per pixel, so the source offset uses its own
            // count while the target always advances by three per output. With two outputs, pixel
            // 5 of a one-channel second image fills o[33] to o[35], all from pixels[5].
            const std::size_t stored = static_cast<std::size_t>(images[k].channels);
            const float* from = &images[k].pixels[static_cast<std::size_t>(pixel) * stored];
            for (std::size_t j = 0; j < 3; ++j)
                o[pixel * c + 3 * k + j] = from[stored == 3 ? j : 0];
        }
    return out;
}

// An optional str argument as text ("" for None); TypeError for anything else.
std::string optionalText(const py::object& value, const char* name) {
    if (value.is_none()) return "";
    if (!py::isinstance<py::str>(value))
        throw py::type_error(std::string(name) + ": expected a str or None");
    return value.cast<std::string>();
}

py::dict bake(PyNetwork& n, const py::object& pathLike, const py::object& size,
              const py::object& show, const std::string& view, const py::object& window,
              int samples, int threads, const py::object& batch, bool indirect,
              const py::object& dataFormat, const py::object& wrap) {
    // Path, picture, format and wrap are checked before the session is fetched, so a mistake in
    // them surfaces before any building or rendering.
    const std::string path = pathOf(pathLike);
    cli::Picture p = picture(size, view, window, samples, threads, batch, indirect);
    if (!show.is_none() && !py::isinstance<py::str>(show))
        throw py::type_error("show: expected one output as a str");
    const std::string shown = show.is_none() ? "" : show.cast<std::string>();
    cli::TextureBake texture;
    try {
        cli::checkImagePath(path);
        texture = cli::textureBake(path, "", optionalText(dataFormat, "data_format"),
                                   optionalText(wrap, "wrap"));
    } catch (const cli::Failure& e) {
        // An unknown format or a failure with code 2 is the caller's mistake and becomes
        // ValueError; the rest concern the file system and become OSError.
        if (!cli::knownImageFormat(path) || e.code == 2) throw py::value_error(e.what());
        const py::object error = py::module_::import("builtins").attr("OSError");
        raise(error, error(e.what()));
    }
    const auto s = n.session();
    // Whether the output is a float is known only from the built network, so this field is filled
    // after the session exists.
    texture.grey = cli::showsFloat(*s, shown);
    std::atomic<bool> cancel{false};
    p.options.cancel = &cancel;
    host::RunResult result;
    // The clock starts after the session has been fetched, so the reported seconds cover rendering
    // and writing but not building the network.
    const auto start = std::chrono::steady_clock::now();
    std::string cannotWrite;
    runReleased(*n.messages, cancel, [&] {
        const std::vector<float> image = cli::renderPicture(*s, shown, p, &result);
        // After a Ctrl-C the picture may be incomplete, so nothing is written; runReleased then
        // raises the interrupt in the calling thread.
        if (cancel) return;
        // The handler covers the writing alone. A failure to write would otherwise reach translate
        // and become a NetworkError or ValueError by its code, whereas failures of the render
        // should take exactly that way.
        try {
            cli::writeImage(path, p.width, p.height, image, "", &cancel, texture);
        } catch (const cli::Failure& e) {
            cannotWrite = e.what();
        }
    });
    // The OSError is raised here and not in the worker, because making it needs the interpreter's
    // lock.
    if (!cannotWrite.empty()) {
        const py::object e = py::module_::import("builtins").attr("OSError");
        raise(e, e(cannotWrite));
    }
    py::dict summary;
    summary["path"] = path;
    summary["width"] = p.width, summary["height"] = p.height;
    // The argument counts samples per axis and the summary gives them per pixel: 4 is reported as
    // 16.
    summary["samples"] = samples * samples;
    summary["batches"] = result.batches, summary["threads"] = result.threads;
    summary["seconds"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return summary;
}

// OSError for a path that cannot be written, ValueError for an unknown format.
void checkWritable(const std::string& path) {
    // checkImagePath reports both kinds of problem as Failure, so the format is asked about
    // separately to choose the Python class. writeImage calls this before it copies any pixels.
    try {
        cli::checkImagePath(path);
    } catch (const cli::Failure& e) {
        if (!cli::knownImageFormat(path)) throw py::value_error(e.what());
        const py::object error = py::module_::import("builtins").attr("OSError");
        raise(error, error(e.what()));
    }
}

void writeImage(const py::object& pathLike, const py::object& image) {
    const std::string path = pathOf(pathLike);
    py::array a = py::array::ensure(image);
    // The shape is tested before conversion and cast. Height and width have to be at least 1 and
    // fit an int, since they are narrowed further down.
    if (!a || a.ndim() != 3 || a.shape(2) != 3 || a.shape(0) < 1 || a.shape(1) < 1 ||
        a.shape(0) > INT_MAX || a.shape(1) > INT_MAX)
        throw py::value_error("image: expected an array of shape (height, width, 3)");
    const auto f = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!f) throw py::error_already_set();
    checkWritable(path);
    // Copying the pixels keeps the image fixed: the lock is released during the write, and another
    // Python thread could change the caller's array meanwhile.
    const std::vector<float> rgb(f.data(), f.data() + f.size());
    const int height = static_cast<int>(a.shape(0)), width = static_cast<int>(a.shape(1));
    // runReleased needs a queue to drain; nothing in this function adds to it, so the ticks serve
    // only to notice Ctrl-C.
    MessageQueue messages;
    std::atomic<bool> cancel{false};
    std::string cannotWrite;
    runReleased(messages, cancel, [&] {
        try {
            cli::writeImage(path, width, height, rgb, "", &cancel);
        } catch (const cli::Failure& e) {
            // Kept as text and raised after the run, when the lock is held again, so that it
            // becomes an OSError instead of what translate would make of it.
            cannotWrite = e.what();
        }
    });
    if (!cannotWrite.empty()) {
        const py::object e = py::module_::import("builtins").attr("OSError");
        raise(e, e(cannotWrite));
    }
}

py::list tilePlan(const std::vector<int>& udims, int resolution, int tile) {
    py::list out;
    // The tile's corners stay in the order x0, y0, x1, y1 that readRegion expects, so the inner
    // tuple can be passed to render as its region.
    for (const cli::Tile& t : cli::planTiles(udims, resolution, tile))
        out.append(py::make_tuple(t.udim, t.index, py::make_tuple(t.x0, t.y0, t.x1, t.y1)));
    return out;
}

py::tuple udimWindow(int udim) {
    // Filled in the order the window argument takes. By the rule given in the docstring below,
    // 1012 lies at u = 11 % 10 = 1 and v = 11 // 10 = 1, which is the window (1, 1, 2, 2).
    float w[4];
    cli::udimWindow(udim, w);
    return py::make_tuple(w[0], w[1], w[2], w[3]);
}

}  // namespace

}  // namespace tessera::python

using namespace tessera;
using namespace tessera::python;
using namespace pybind11::literals;

PYBIND11_MODULE(_tessera, m) {
    m.doc() = "The compiled core of the tessera package; import tessera instead.";
    m.attr("__version__") = TESSERA_VERSION;
    // pybind11 tries the translator registered last first, so this one sees the commands'
    // exceptions before the general handlers would turn them into a plain RuntimeError.
    py::register_exception_translator(&translate);
    m.def("write_image", &writeImage, "path"_a, "image"_a,
          R"(Writes an (h, w, 3) array of linear values as tessera render -o writes its image:
.exr (linear float), .png, .tif, .jpg (8-bit sRGB) or .tx (a tiled, mip-mapped texture the
texture node reads back), whole or not at all. ValueError for a bad array or an unknown format,
OSError when the file cannot be written; Ctrl-C stops it and writes nothing.)");
    m.def("_check_image_path", &checkWritable, "path"_a,
          "Raises what write_image would for a path it cannot write, before anything is made.");
    m.def("tile_plan", &tilePlan, "udims"_a, "resolution"_a, "tile"_a,
          R"(The tiles of a bake of UDIMs at resolution x resolution pixels, tile x tile each: a
list of (udim, index, (x0, y0, x1, y1)), UDIM by UDIM in the order given, each UDIM's tiles row
by row from the top left. Render each with Network.render(region=...) on its UDIM's window.)");
    m.def("udim_window", &udimWindow, "udim"_a,
          "The part of the plane (x0, y0, x1, y1) a UDIM covers: the unit square at u = (udim - "
          "1001) % 10, v = (udim - 1001) // 10, as the texture node reads a UDIM set.");
    m.def("udim_path", &cli::udimPath, "pattern"_a, "udim"_a,
          "The file of one UDIM: <UDIM> or _MAPID_ in pattern replaced by its number.");

    // Both classes are shown as the package's own (tessera.Host), where users find them.
    py::class_<PyHost> hostClass(m, "Host",
                                 R"(The plug-ins and what reads and runs networks with them.

Host(plugin_path=None): plugin_path is a folder or a list of folders searched first, then the
folders of TESSERA_PLUGIN_PATH and RMAN_RIXPLUGINPATH (colon-separated), then the plug-ins
installed with this module, as the tessera command searches them. A network file's own
Option "searchpath" "string rixplugin" applies to its networks, as in the command.)");
    // Sets the module name that the class reports in its repr and in help, since it would
    // otherwise be that of the compiled module.
    hostClass.attr("__module__") = "tessera";
    hostClass
        .def(py::init([](const py::object& pluginPath) {
                 auto h = std::make_unique<PyHost>();
                 // The folders are only stored at this point; they go through checkedPluginPath
                 // when nodes() or info() needs them.
                 h->pluginPath = pathList(pluginPath, "plugin_path");
                 return h;
             }),
             "plugin_path"_a = py::none())
        .def_property_readonly(
            "plugin_path", [](const PyHost& h) { return host::defaultSearchPath(h.pluginPath); },
            "The folders searched for node plug-ins, in order.")
        .def(
            "nodes",
            [](PyHost& h) {
                // A new registry is made for each call, so a plug-in added to a folder since the
                // last call is found, unlike with the host that forInfo keeps.
                host::PluginRegistry registry(
                    host::defaultSearchPath(cli::checkedPluginPath(h.pluginPath)));
                std::vector<std::string> skipped, names;
                for (const cli::NodeFound& f : cli::findNodes(
                         registry, [&](const std::string& why) { skipped.push_back(why); }))
                    names.push_back(f.name);
                for (std::string& s : skipped) s = "skipped " + s;
                // The reasons are collected during the search and logged in one go after it, with
                // "skipped " in front of each.
                passOn(skipped);
                return names;
            },
            "The node types on the plug-in path, sorted (tessera nodes).")
        .def("info", &nodeInfo, "type"_a,
             R"(What a node type takes and gives, as tessera info --json describes it: a dict with
"node", "nodeid", "help" and "params", a list of dicts, one per parameter, with its name, type,
access (input or output), default, how it is read (per batch or per point) and, for an input on
the node's panel, its label, page, widget, choices, range and help. NetworkError for a type that
has no plug-in.)")
        .def(
            "load",
            [](PyHost& h, const py::object& path, const py::object& network,
               const py::object& texturePath, const py::object& options) {
                return h.network(readFile(pathOf(path)), network, texturePath, options);
            },
            "path"_a, "network"_a = py::none(), "texture_path"_a = py::none(),
            "options"_a = py::none(),
            R"(Reads a network file or a scene, as tessera render and eval read them: plain or
gzip-compressed RIB, with the archives it reads. network chooses one of a scene's networks by
its identifier or Bxdf handle (tessera networks lists them); a file with one needs none.
texture_path: folders searched for textures before the file's own searchpath. options: user
options over the file's Option "user" lines, {"texturemipbias": 1}.

Raises FileNotFoundError for a missing file, NetworkError (with file, line and column) for one
that does not read, or for a scene with several networks and none chosen.)")
        .def(
            "parse",
            [](PyHost& h, const std::string& text, const py::object& network,
               const std::string& path, const py::object& texturePath, const py::object& options) {
                host::NetworkFile file;
                {
                    // The text is already a C++ string, so parsing can run without the
                    // interpreter's lock. The inner block ends before h.network, which works with
                    // Python objects and needs it back.
                    py::gil_scoped_release released;
                    file = host::parseNetworkText(text, path);
                }
                return h.network(std::move(file), network, texturePath, options);
            },
            "text"_a, "network"_a = py::none(), "path"_a = "<text>", "texture_path"_a = py::none(),
            "options"_a = py::none(),
            "The same as load() for a network given as text; path names it in errors.")
        .def(
            "network",
            [](PyHost& h, const py::object& texturePath, const py::object& options) {
                // The empty file has neither path nor networks, which is the case PyHost::network
                // lets through without asking for Pattern statements.
                return h.network({}, py::none(), texturePath, options);
            },
            "texture_path"_a = py::none(), "options"_a = py::none(),
            R"(An empty network, to build with add(), set() and connect().)")
        .def(
            "networks",
            [](PyHost&, const py::object& path) {
                // Reads the file without choosing a network, so it also works on a scene with
                // several, where load() demands a name.
                const host::NetworkFile file = readFile(pathOf(path));
                py::list out;
                for (const host::ShadingNetwork& n : file.networks)
                    out.append(py::dict("identifier"_a = n.identifier, "bxdf"_a = n.bxdf,
                                        "bxdf_type"_a = n.bxdfType, "nodes"_a = n.patterns.size(),
                                        "consumes"_a = n.consumed));
                return out;
            },
            "path"_a,
            "The shading networks of a scene file, as tessera networks lists them: dicts with "
            "identifier, bxdf, bxdf_type, nodes (a count) and consumes (the outputs its Bxdf "
            "reads).");

    py::class_<PyNetwork> networkClass(m, "Network",
                                       R"(A shading network, read from a file or built here.

Made by Host.load(), Host.parse() or Host.network(). Changes (add, set, connect) take effect at
the next eval, render or bake, which build the network anew; a run under way keeps the network
it started with. Several Python threads may run one network, or several, at once.)");
    networkClass.attr("__module__") = "tessera";
    networkClass
        .def("add", &add, "type"_a, "handle"_a,
             R"(Adds a node: add("qnGrayCells", "cells", frequency=8). Each keyword sets a
parameter as set() does. NetworkError for an unknown type or parameter, with the nearest name.)")
        .def("set", &set, "target"_a, "value"_a,
             R"(Sets a parameter: set("cells.frequency", 4). The value is typed by the node's
table, as tessera --set types it: a number, a list of three for a colour, point or vector, a str
for a string. It replaces what the network gave, a value or a connection. NetworkError for an
unknown handle or parameter (with the nearest name) or a value that does not fit.)")
        .def("connect", &connect, "output"_a, "target"_a,
             R"(Connects an output to an input: connect("cells:resultF", "stone.c1"). Whether the
output exists and fits the input is checked when the network is next built (NetworkError).)")
        .def("eval", &evalNetwork, "P"_a, "outputs"_a = py::none(), py::kw_only(),
             "st"_a = py::none(), "radius"_a = py::none(), "Po"_a = py::none(),
             "primvars"_a = py::none(), "threads"_a = 0, "batch"_a = py::none(),
             "indirect"_a = false,
             R"(Evaluates outputs at points, as tessera eval does, to the same bits.

P: an (n, 3) array of positions, any numeric dtype and layout (float32 in C order is read
without a copy). outputs: "handle:param" or a list of them (default: the network's default
output). st: (n, 2) texture coordinates (default P's x and y); radius: (n,) or one number
(default 0); Po: (n, 3) undisplaced positions (default P); primvars: {"name": (n,) or (n, 3)}.
threads: worker threads (0, every core); batch: points per shading batch (default 1024);
indirect: shade as a ray bounce sees it.

Returns a dict of float32 arrays by output: (n,) for a float, (n, 3) for a colour, point or
vector; a manifold gives its members, "handle:Q" and "handle:Qradius". Raises NodeError when a
node fails, NetworkError when the network does not build or an output does not exist, ValueError
and TypeError for bad arrays (wrong shape or dtype, no points, nan or inf). Ctrl-C stops it.)")
        .def("render", &render, "size"_a = 512, py::kw_only(), "show"_a = py::none(),
             "view"_a = "plane", "window"_a = py::none(), "samples"_a = 1, "threads"_a = 0,
             "batch"_a = py::none(), "indirect"_a = false, "region"_a = py::none(),
             R"(Renders an output as tessera render does: an (h, w, 3) float32 array of linear
values, top row first, the same bits as the EXR the command writes.

size: width and height, or one number for a square. show: "handle:param" (default: the
network's default output); a list of several gives (h, w, 3k), each output's channels in turn.
view: "plane" (pixel centres at x, y in the window, z = 0) or "sphere" (a lit unit sphere seen
from +z). window: (x0, y0, x1, y1), y up (default (0, 0, 1, 1); (-1.1, -1.1, 1.1, 1.1) for the
sphere). samples: N x N stratified samples per pixel (1 to 64). region: (x0, y0, x1, y1), the
pixels to render (x1 and y1 excluded, row 0 at the top), an (y1 - y0, x1 - x0, 3) part of the
image with the very bits the whole render has there, so that parts render apart and go together.
Ctrl-C stops it.)")
        .def("bake", &bake, "path"_a, "size"_a = 512, py::kw_only(), "show"_a = py::none(),
             "view"_a = "plane", "window"_a = py::none(), "samples"_a = 1, "threads"_a = 0,
             "batch"_a = py::none(), "indirect"_a = false, "data_format"_a = py::none(),
             "wrap"_a = py::none(),
             R"(Renders as render() does and writes the image as tessera render -o does: .exr
(linear float), .png, .tif, .jpg (8-bit sRGB) or .tx (a tiled, mip-mapped texture the texture
node reads back, one channel for a float output), whole or not at all. For a .tx, data_format
("float" or "half") and wrap ("periodic", "clamp", "black" or "mirror", recorded in the file)
as render's --data-format and --wrap. Returns a summary: path, width, height, samples (per
pixel), batches, threads, seconds. ValueError for an unknown format, OSError when the file cannot
be written; Ctrl-C stops it and writes nothing.)")
        .def(
            "rib", [](PyNetwork& n) { return n.state->text(); },
            "The network as RIB text, which Host.parse() reads back to the same network.")
        .def_property_readonly(
            "nodes", [](PyNetwork& n) { return n.state->nodes(); },
            "(handle, type) of each node, in order.")
        .def_property_readonly(
            "default_output", [](PyNetwork& n) { return n.session()->defaultOutput; },
            "What eval and render give when no output is named: the first output the network's "
            "Bxdf reads, else the last node's first output.")
        .def_property_readonly(
            "path", [](PyNetwork& n) { return n.state->path(); },
            "The file the network was read from ('' for one built here).")
        .def_property_readonly(
            "closed", [](PyNetwork& n) { return n.state->closed(); }, "Whether close() was called.")
        .def(
            "close", [](PyNetwork& n) { n.state->close(); },
            "Releases the network's nodes; any later use raises ValueError.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](PyNetwork& n, const py::object&, const py::object&,
                            const py::object&) { n.state->close(); })
        .def("__repr__", [](PyNetwork& n) {
            // Tested first because a closed network raises on later use, and a repr should still
            // print something.
            if (n.state->closed()) return std::string("<tessera.Network (closed)>");
            const auto nodes = n.state->nodes();
            // A network of two nodes read from a.rib prints as <tessera.Network 'a.rib', 2 nodes>.
            return "<tessera.Network " +
                   (n.state->path().empty() ? std::string("built here")
                                            : "'" + n.state->path() + "'") +
                   ", " + std::to_string(nodes.size()) + " node" + (nodes.size() == 1 ? "" : "s") +
                   ">";
        });
}
