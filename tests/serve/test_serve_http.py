"""tessera serve over HTTP on the loopback: its JSON endpoints, the folder it may not leave,
malformed requests, a failing network, cancelled previews and a bounded storm of requests.

Run with TESSERA_COMMAND (the tessera built) and TESSERA_SOURCE_DIR set, by Debian's python3."""
import base64
import http.client
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.parse

import OpenImageIO as oiio
import pytest

TESSERA = os.environ["TESSERA_COMMAND"]
SOURCE = os.environ["TESSERA_SOURCE_DIR"]
EXAMPLES = os.path.join(SOURCE, "examples")


class Served:
    """A tessera serve process on a free port of 127.0.0.1, serving folder."""

    def __init__(self, folder, *extra):
        self.proc = subprocess.Popen([TESSERA, "serve", folder, "--port", "0", *extra],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        assert " at http://" in line, line + self.proc.stderr.read()
        self.port = int(line.rsplit(":", 1)[1].strip().rstrip("/"))

    def request(self, method, path, body=None, timeout=60):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        data = body if isinstance(body, (bytes, str)) or body is None else json.dumps(body)
        conn.request(method, path, body=data)
        r = conn.getresponse()
        payload = r.read()
        conn.close()
        return r.status, payload

    def json(self, method, path, body=None):
        status, payload = self.request(method, path, body)
        return status, json.loads(payload)

    def render(self, body):
        """The last line of the preview's answer: the image or the error."""
        status, payload = self.request("POST", "/api/render", body)
        assert status == 200, payload
        return json.loads(payload.decode().strip().split("\n")[-1])

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise AssertionError("no VmRSS")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def pixels(path):
    image = oiio.ImageBuf(path)
    assert not image.has_error, image.geterror()
    return image.get_pixels(oiio.UINT8).tolist()


def png_pixels(data_url, folder, name):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(base64.b64decode(data_url.split(",", 1)[1]))
    return pixels(path)


@pytest.fixture(scope="module")
def folder():
    """gray_cells and waves_linear (in a folder), a network that does not read, a text file, and
    two links: one to a network inside, one to a network outside the folder."""
    top = tempfile.mkdtemp(prefix="tessera-serve-")
    root = os.path.join(top, "served")
    os.makedirs(os.path.join(root, "sub"))
    shutil.copy(os.path.join(EXAMPLES, "gray_cells.rib"), root)
    shutil.copy(os.path.join(EXAMPLES, "fractalized_marble.rib"), root)
    shutil.copy(os.path.join(EXAMPLES, "waves_linear.rib"), os.path.join(root, "sub"))
    with open(os.path.join(root, "broken.rib"), "w") as f:
        f.write('Pattern "qnGrayCells" "cells" "float frequency" [8\n')
    with open(os.path.join(root, "notes.txt"), "w") as f:
        f.write("not a network\n")
    with open(os.path.join(top, "outside.rib"), "w") as f:
        f.write('Pattern "qnGrayCells" "secret" "int seed" [1]\n')
    os.symlink(os.path.join(top, "outside.rib"), os.path.join(root, "link_out.rib"))
    os.symlink("gray_cells.rib", os.path.join(root, "link_in.rib"))
    yield root
    shutil.rmtree(top)


@pytest.fixture(scope="module")
def server(folder):
    s = Served(folder)
    yield s
    s.stop()


def test_files_lists_the_networks_inside_the_folder(server):
    status, j = server.json("GET", "/api/files")
    assert status == 200
    # Every .rib under the folder but the link leading out of it; notes.txt is no network.
    assert [f["path"] for f in j["files"]] == [
        "broken.rib", "fractalized_marble.rib", "gray_cells.rib", "link_in.rib",
        "sub/waves_linear.rib"]


def test_nodes_lists_the_installed_nodes(server):
    status, j = server.json("GET", "/api/nodes")
    assert status == 200
    assert "qnGrayCells" in j["nodes"] and "qnMarbleFractalizer" in j["nodes"]


@pytest.mark.parametrize("query,status", [
    ("qnGrayCells", 200),
    ("../plugins/qnGrayCells", 400),   # a path to a library, not a node type
    ("", 400),
])
def test_node_gives_a_declaration_by_type_name_only(server, query, status):
    code, j = server.json("GET", "/api/node?type=" + urllib.parse.quote(query))
    assert code == status, j
    if status == 200:
        assert j["node"] == "qnGrayCells"


def test_network_gives_nodes_values_and_declarations(server):
    status, j = server.json("GET", "/api/network?file=gray_cells.rib")
    assert status == 200
    assert j["networks"] == [""] and [n["handle"] for n in j["nodes"]] == ["cells"]
    node = j["nodes"][0]
    # examples/gray_cells.rib: "float frequency" [8] "int seed" [3].
    given = {g["name"]: g["numbers"] for g in node["given"]}
    assert given == {"frequency": [8], "seed": [3]}
    params = {p["name"]: p for p in node["declaration"]["params"]}
    assert params["frequency"]["access"] == "input" and params["frequency"]["type"] == "float"
    assert params["resultF"]["access"] == "output"


def test_a_scenes_networks_are_offered_and_the_first_chosen(server, folder):
    shutil.copy(os.path.join(EXAMPLES, "scenes", "courtyard.rib"), os.path.join(folder, "sub"))
    status, j = server.json("GET", "/api/network?file=sub/courtyard.rib")
    # examples/scenes/courtyard.rib: the identifiers "ground" and "wall", in that order.
    assert status == 200 and j["networks"] == ["ground", "wall"] and j["network"] == "ground"
    status, j = server.json("GET", "/api/network?file=sub/courtyard.rib&network=wall")
    assert status == 200 and j["network"] == "wall"
    last = server.render({"file": "sub/courtyard.rib", "network": "wall", "width": 8})
    assert "image" in last, last
    os.remove(os.path.join(folder, "sub", "courtyard.rib"))


@pytest.mark.parametrize("path", [
    "../outside.rib",          # up and out
    "sub/../../outside.rib",   # out through a folder
    "/etc/passwd",             # absolute
    "link_out.rib",            # a link whose target is outside
    "",                        # no file at all
])
def test_paths_out_of_the_folder_are_refused(server, path):
    q = urllib.parse.quote(path)
    for url in ("/api/network?file=" + q, "/api/mtime?file=" + q):
        status, j = server.json("GET", url)
        assert status == 403, (url, j)
        assert "secret" not in json.dumps(j)
    assert server.json("POST", "/api/render", {"file": path})[0] == 403


@pytest.mark.parametrize("name", ["../escaped.rib", "/tmp/escaped.rib", "link_out.rib"])
def test_save_out_of_the_folder_is_refused(server, folder, name):
    before = open(os.path.join(folder, "..", "outside.rib")).read()
    status, _ = server.json("POST", "/api/save", {"file": "gray_cells.rib", "name": name,
                                                  "overwrite": True})
    assert status == 403
    assert not os.path.exists(os.path.join(folder, "..", "escaped.rib"))
    assert open(os.path.join(folder, "..", "outside.rib")).read() == before


@pytest.mark.parametrize("body,status", [
    (b"{not json", 400),
    (b"[1, 2]", 400),                                                # JSON, but no object
    (json.dumps({"file": "gray_cells.rib", "width": 0}).encode(), 400),
    (json.dumps({"file": "gray_cells.rib", "width": 100000}).encode(), 400),
    (json.dumps({"file": "gray_cells.rib", "sets": "x"}).encode(), 400),
    (b"{" + b" " * (2 << 20) + b"}", 413),                           # over the 1 MiB limit
])
def test_malformed_requests_are_refused(server, body, status):
    assert server.request("POST", "/api/render", body)[0] == status
    assert server.request("GET", "/api/files")[0] == 200


def test_garbage_on_the_socket_leaves_the_server_serving(server):
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
        s.sendall(b"\x00\xffNOT HTTP AT ALL\r\n\r\n")
        answer = s.recv(100)
    assert answer.startswith(b"HTTP/1.1 400")
    assert server.request("GET", "/api/files")[0] == 200


def test_a_failing_network_shows_its_error_and_the_server_goes_on(server):
    status, j = server.json("GET", "/api/network?file=broken.rib")
    assert status == 422 and "broken.rib" in j["error"]
    last = server.render({"file": "broken.rib", "width": 8})
    assert "broken.rib" in last["error"]
    bad_set = server.render({"file": "gray_cells.rib", "width": 8, "sets": ["cells.nosuch=1"]})
    assert "nosuch" in bad_set["error"]
    assert "image" in server.render({"file": "gray_cells.rib", "width": 8})


def test_preview_equals_tessera_render(server, folder, tmp_path):
    sets = ["cells.frequency=3", "cells.seed=11"]
    last = server.render({"file": "gray_cells.rib", "sets": sets, "width": 24, "height": 16,
                          "samples": 2})
    preview = png_pixels(last["image"], tmp_path, "preview.png")
    rendered = str(tmp_path / "render.png")
    subprocess.run([TESSERA, "-q", "render", os.path.join(folder, "gray_cells.rib"),
                    "--size", "24x16", "--samples", "2", "--set", sets[0], "--set", sets[1],
                    "-o", rendered], check=True)
    assert preview == pixels(rendered)
    # Three cells across 24 pixels: the left and right eighth of the image lie in different
    # cells of different random grey, so the picture is not one flat grey.
    assert len({tuple(p) for row in preview for p in row}) > 1


def test_save_writes_a_new_file_and_overwrites_only_when_asked(server, folder, tmp_path):
    body = {"file": "gray_cells.rib", "name": "sub/saved.rib", "sets": ["cells.frequency=5"]}
    status, j = server.json("POST", "/api/save", body)
    assert status == 200 and j["saved"] == "sub/saved.rib"
    saved = os.path.join(folder, "sub", "saved.rib")
    first = open(saved).read()
    assert server.json("POST", "/api/save", dict(body, sets=["cells.frequency=6"]))[0] == 409
    assert open(saved).read() == first
    assert server.json("POST", "/api/save", dict(body, sets=["cells.frequency=6"],
                                                 overwrite=True))[0] == 200
    # The file saved renders as the original with the value set does.
    ours, theirs = str(tmp_path / "saved.png"), str(tmp_path / "set.png")
    subprocess.run([TESSERA, "-q", "render", saved, "--size", "16x16", "-o", ours], check=True)
    subprocess.run([TESSERA, "-q", "render", os.path.join(folder, "gray_cells.rib"), "--size",
                    "16x16", "--set", "cells.frequency=6", "-o", theirs], check=True)
    assert pixels(ours) == pixels(theirs)
    assert server.json("POST", "/api/save", dict(body, name="saved.txt"))[0] == 400


def log_has(server, text, wait=30):
    end = time.monotonic() + wait
    while time.monotonic() < end:
        if any(text in l["text"] for l in server.json("GET", "/api/log")[1]["lines"]):
            return True
        time.sleep(0.1)
    return False


# Far too much work to end on its own within the test: 2048 x 2048 pixels of 64 samples each.
HEAVY = {"file": "fractalized_marble.rib", "width": 2048, "samples": 8}


def test_a_newer_preview_cancels_the_older_one_of_its_client(server):
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
    conn.request("POST", "/api/render", json.dumps(dict(HEAVY, client="one")))
    time.sleep(0.3)
    assert "image" in server.render({"file": "gray_cells.rib", "width": 8, "client": "one"})
    older = json.loads(conn.getresponse().read().decode().strip().split("\n")[-1])
    conn.close()
    assert older["error"] == "cancelled"


def test_a_preview_for_an_older_change_arriving_late_is_the_one_cancelled(server):
    """A page's requests travel on several connections, so the one for an older change (seq)
    can reach the server after the newer one: the late one is cancelled, the newer goes on."""
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
    # A render of a second or two: still running when the late request comes.
    newer_body = {"file": "fractalized_marble.rib", "width": 768, "samples": 3, "client": "two",
                  "seq": 7}
    conn.request("POST", "/api/render", json.dumps(newer_body))
    time.sleep(0.2)
    late = server.render({"file": "gray_cells.rib", "width": 8, "client": "two", "seq": 6})
    newer = json.loads(conn.getresponse().read().decode().strip().split("\n")[-1])
    conn.close()
    assert late["error"] == "cancelled"
    assert "image" in newer, newer
    # A later change cancels it as before.
    assert "image" in server.render({"file": "gray_cells.rib", "width": 8, "client": "two",
                                     "seq": 8})


def test_a_disconnected_clients_preview_is_cancelled(server):
    marker = os.path.join(server_folder(server), "fractalized_marble.rib")
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
        body = json.dumps(dict(HEAVY, client="gone")).encode()
        s.sendall(b"POST /api/render HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n%s"
                  % (len(body), body))
        s.recv(10)  # the answer has begun: the render is queued
    assert log_has(server, "preview of " + marker + " cancelled")
    assert "image" in server.render({"file": "gray_cells.rib", "width": 8})


def server_folder(server):
    return server.json("GET", "/api/files")[1]["folder"]


def test_a_request_storm_leaves_memory_flat(server):
    def storm(n):
        for k in range(n):
            server.request("GET", "/api/files")
            server.request("GET", "/api/network?file=sub/waves_linear.rib")
            server.request("GET", "/api/network?file=../outside.rib")
            server.request("POST", "/api/render", b"{broken")
            server.render({"file": "gray_cells.rib", "width": 32, "client": str(k % 3),
                           "sets": ["cells.seed=%d" % k]})
    storm(40)  # warm: declarations cached, allocator pools grown
    before = server.rss_kib()
    storm(160)
    after = server.rss_kib()
    # 800 more requests: a leak of even 10 KiB a request would add about 8 MiB.
    if os.environ.get("TESSERA_SANITIZED") != "1":
        assert after - before < 6 * 1024, (before, after)


def test_a_non_loopback_address_is_warned_about(folder):
    s = Served(folder, "--bind", "0.0.0.0")
    try:
        assert s.request("GET", "/api/files")[0] == 200
    finally:
        s.stop()
    warning = s.proc.stderr.read()
    assert "anyone who can reach it can read the networks" in warning, warning


def test_a_files_render_line_frames_its_preview(server, folder, tmp_path):
    """The view of a file's render line is where the page starts, and its window frames the
    preview of that view, as tessera render frames the file."""
    line = "# render: --view sphere --window 0.25 0.25 0.75 0.75\n"
    net = 'Pattern "qnGrayCells" "cells" "float frequency" [6]\n'
    framed = os.path.join(folder, "framed.rib")
    unframed = str(tmp_path / "unframed.rib")
    with open(framed, "w") as f:
        f.write(line + net)
    with open(unframed, "w") as f:
        f.write(net)
    try:
        status, j = server.json("GET", "/api/network?file=framed.rib")
        assert status == 200
        assert j["framing"] == {"view": "sphere", "window": [0.25, 0.25, 0.75, 0.75]}
        _, plain = server.json("GET", "/api/network?file=gray_cells.rib")
        assert plain["framing"] == {"view": "", "window": []}

        last = server.render({"file": "framed.rib", "view": "sphere", "width": 24})
        preview = png_pixels(last["image"], tmp_path, "framed.png")
        renders = {}
        for name, path in (("framed", framed), ("unframed", unframed)):
            renders[name] = str(tmp_path / (name + "_render.png"))
            subprocess.run([TESSERA, "-q", "render", path, "--view", "sphere", "--size", "24x24",
                            "-o", renders[name]], check=True)
        assert preview == pixels(renders["framed"])
        # The window matters: the sphere's own framing shows other cells.
        assert preview != pixels(renders["unframed"])
    finally:
        os.remove(framed)
