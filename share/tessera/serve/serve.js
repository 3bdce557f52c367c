// The look-development page of tessera serve: plain JavaScript against the server's JSON
// endpoints. Every value changed is kept as a "handle.param=value" line, as tessera render --set
// takes it, and sent with each preview and save.
"use strict";

const state = {
  file: null, network: "", data: null, node: null, mtime: 0,
  edits: {},            // "handle.param" -> value text
  client: Math.random().toString(36).slice(2),
  seq: 0, controller: null, eventTime: null, refineFrom: null, logSince: 0,
};
window.tessera = { firstPreviewMs: [], refinedPreviewMs: [], state, sets: () => sets() };

const $ = (id) => document.getElementById(id);

async function getJson(url, options) {
  const r = await fetch(url, options);
  const j = await r.json();
  if (!r.ok) throw new Error(j.error || r.statusText);
  return j;
}

function showError(text) {
  $("error").hidden = !text;
  $("error").textContent = text || "";
}

async function loadFiles() {
  const j = await getJson("api/files");
  $("folder").textContent = j.folder;
  const list = $("files");
  list.replaceChildren();
  for (const f of j.files) {
    const li = document.createElement("li");
    li.textContent = f.path;
    li.dataset.path = f.path;
    li.onclick = () => openFile(f.path, "");
    if (f.path === state.file) li.className = "chosen";
    list.append(li);
  }
}

async function loadNodes() {
  const j = await getJson("api/nodes");
  $("nodes").replaceChildren(...j.nodes.map((n) => {
    const li = document.createElement("li");
    li.textContent = n;
    return li;
  }));
}

async function openFile(path, network, keepEdits) {
  state.file = path;
  state.network = network;
  if (!keepEdits) state.edits = {};
  for (const li of $("files").children) li.className = li.dataset.path === path ? "chosen" : "";
  $("file-name").textContent = path;
  $("save-name").value = path.replace(/(\.rib)?(\.gz)?$/, "_look.rib");
  let j;
  try {
    j = await getJson("api/network?file=" + encodeURIComponent(path) +
                      "&network=" + encodeURIComponent(network));
  } catch (e) {
    showError(e.message);
    $("graph").replaceChildren();
    $("inputs").replaceChildren();
    state.data = null;
    return;
  }
  showError(j.warnings.length ? j.warnings.join("\n") : "");
  state.data = j;
  state.mtime = j.mtime;
  state.network = j.network;
  $("network").hidden = j.networks.length < 2;
  $("network").replaceChildren(...j.networks.map((n) => {
    const o = document.createElement("option");
    o.textContent = n;
    o.selected = n === j.network;
    return o;
  }));
  // A file opened anew starts on the view its render line frames, as tessera render shows it.
  if (j.file !== state.framedFile) {
    state.framedFile = j.file;
    $("view").value = j.framing.view || "plane";
  }
  fillOutputs();
  drawGraph();
  const keep = j.nodes.find((n) => n.handle === state.node);
  chooseNode(keep ? keep.handle : j.nodes.length ? j.nodes[j.nodes.length - 1].handle : null);
  preview();
}

function outputsOf(node) {
  const d = node.declaration;
  return (d.params || []).filter((p) => p.access === "output" &&
    ["float", "color", "point", "vector", "normal"].includes(p.type))
    .map((p) => node.handle + ":" + p.name);
}

function fillOutputs() {
  const wanted = $("output").value;
  const all = state.data.nodes.flatMap(outputsOf);
  const first = state.data.consumed.length ? state.data.consumed[0] : all[all.length - 1];
  $("output").replaceChildren(...all.map((o) => {
    const opt = document.createElement("option");
    opt.textContent = o;
    return opt;
  }));
  $("output").value = all.includes(wanted) ? wanted : first;
}

function drawGraph() {
  $("graph").replaceChildren(...state.data.nodes.map((n) => {
    const li = document.createElement("li");
    li.textContent = n.handle + "  (" + n.type + ")";
    li.dataset.handle = n.handle;
    li.onclick = () => chooseNode(n.handle);
    return li;
  }));
}

function chooseNode(handle) {
  state.node = handle;
  for (const li of $("graph").children) li.className = li.dataset.handle === handle ? "chosen" : "";
  drawInputs();
}

function numberOf(v) {
  return v === null || v === undefined || v === "" ? NaN : Number(v);
}

// The value an input has now: changed on the page, else as the file gives it, else its default.
function currentValue(node, p) {
  const key = node.handle + "." + p.name;
  if (key in state.edits) return { text: state.edits[key] };
  const given = node.given.find((g) => g.name === p.name);
  if (given && given.reference) return { link: given.strings[0] };
  if (given) return { text: given.numbers ? given.numbers.join(" ") : (given.strings || []).join(" ") };
  if (Array.isArray(p.default)) return { text: p.default.join(" ") };
  return { text: p.default === null || p.default === undefined ? "" : String(p.default) };
}

function toHex(text) {
  const v = text.split(/[\s,]+/).map(Number);
  const c = (x) => Math.round(Math.min(1, Math.max(0, x || 0)) * 255).toString(16).padStart(2, "0");
  return "#" + c(v[0]) + c(v[1]) + c(v[2]);
}

function fromHex(hex) {
  const n = (i) => (parseInt(hex.slice(i, i + 2), 16) / 255).toPrecision(4);
  return n(1) + " " + n(3) + " " + n(5);
}

function change(node, p, text, row) {
  state.edits[node.handle + "." + p.name] = text;
  row.classList.add("changed");
  preview();
}

function widgetFor(node, p, row) {
  const now = currentValue(node, p);
  const edit = document.createElement("div");
  edit.className = "edit";
  if (now.link || p.type === "struct") {
    const a = document.createElement("span");
    a.className = "link";
    a.textContent = now.link ? "\u2190 " + now.link : "not connected";
    if (now.link) a.onclick = () => chooseNode(now.link.split(":")[0]);
    edit.append(a);
    return edit;
  }
  const input = document.createElement("input");
  input.name = node.handle + "." + p.name;
  const choices = p.choices || [];
  if (choices.length) {
    const sel = document.createElement("select");
    sel.name = input.name;
    for (const c of choices) {
      const o = document.createElement("option");
      o.value = String(c.value);
      o.textContent = c.label;
      sel.append(o);
    }
    sel.value = now.text;
    sel.onchange = () => { state.eventTime = performance.now(); change(node, p, sel.value, row); };
    edit.append(sel);
    return edit;
  }
  if (p.widget === "checkBox" && p.type === "int") {
    input.type = "checkbox";
    input.checked = numberOf(now.text) !== 0;
    input.onchange = () => { state.eventTime = performance.now(); change(node, p, input.checked ? "1" : "0", row); };
  } else if (p.type === "color" && p.arrayLength === -1) {
    input.type = "color";
    input.value = toHex(now.text);
    input.oninput = () => { state.eventTime = performance.now(); change(node, p, fromHex(input.value), row); };
  } else if ((p.type === "float" || p.type === "int") && p.arrayLength === -1) {
    const lo = numberOf(p.sliderMin ?? p.min), hi = numberOf(p.sliderMax ?? p.max);
    input.type = "number";
    input.step = p.type === "int" ? "1" : "any";
    input.value = now.text;
    if (!isNaN(lo) && !isNaN(hi) && hi > lo) {
      const slider = document.createElement("input");
      slider.type = "range";
      slider.name = input.name;
      slider.min = lo;
      slider.max = hi;
      slider.step = p.type === "int" ? 1 : (hi - lo) / 200;
      slider.value = now.text;
      slider.oninput = () => {
        state.eventTime = performance.now();
        input.value = slider.value;
        change(node, p, slider.value, row);
      };
      input.name = "";
      edit.append(slider);
    }
    input.onchange = () => { state.eventTime = performance.now(); change(node, p, input.value, row); };
  } else {
    input.type = "text";
    input.value = now.text;
    if (p.widget === "fileInput" || p.widget === "assetIdInput") input.placeholder = "file name";
    input.onchange = () => { state.eventTime = performance.now(); change(node, p, input.value, row); };
  }
  edit.append(input);
  return edit;
}

function drawInputs() {
  const box = $("inputs");
  box.replaceChildren();
  const node = state.data && state.data.nodes.find((n) => n.handle === state.node);
  if (!node) return;
  const d = node.declaration;
  if (d.error) {
    showError(d.error);
    return;
  }
  const pages = new Map();
  for (const p of d.params || []) {
    if (p.access !== "input") continue;
    const page = p.page || "Main";
    if (!pages.has(page)) {
      const det = document.createElement("details");
      det.className = "page";
      det.open = pages.size === 0;
      const sum = document.createElement("summary");
      sum.textContent = page;
      det.append(sum);
      pages.set(page, det);
      box.append(det);
    }
    const row = document.createElement("div");
    row.className = "input" + (node.handle + "." + p.name in state.edits ? " changed" : "");
    const label = document.createElement("label");
    label.textContent = p.label || p.name;
    row.title = p.name + (p.help ? ": " + p.help : "");
    row.append(label, widgetFor(node, p, row));
    pages.get(page).append(row);
  }
}

function sets() {
  return Object.entries(state.edits).map(([k, v]) => k + "=" + v);
}

// A newer preview aborts the one in flight (the server cancels its render): first a quarter-size
// image with one sample, then the size and samples asked for.
function preview() {
  if (!state.data) return;
  if (state.controller) state.controller.abort();
  const seq = ++state.seq;
  const full = Number($("size").value);
  const low = Math.max(32, full / 4);
  renderPass(seq, low, 1, "low").then((ok) => {
    if (ok && seq === state.seq) renderPass(seq, full, Number($("samples").value), "full");
  });
}

async function renderPass(seq, size, samples, stage) {
  const controller = new AbortController();
  state.controller = controller;
  const body = {
    file: state.file, network: state.network, output: $("output").value, sets: sets(),
    width: size, height: size, samples, view: $("view").value, client: state.client, seq,
  };
  $("status").textContent = stage === "low" ? "rendering\u2026" : "refining\u2026";
  let last;
  try {
    const r = await fetch("api/render", { method: "POST", body: JSON.stringify(body), signal: controller.signal });
    const lines = (await r.text()).trim().split("\n");
    last = JSON.parse(lines[lines.length - 1]);
  } catch (e) {
    if (e.name !== "AbortError") $("status").textContent = e.message;
    return false;
  }
  if (seq !== state.seq) return false;
  if (last.error) {
    if (last.error !== "cancelled") {
      showError(last.error);
      $("status").textContent = "failed";
    }
    return false;
  }
  showError("");
  const img = $("preview");
  await new Promise((done) => { img.onload = done; img.src = last.image; });
  img.dataset.stage = stage;
  img.dataset.seq = String(seq);
  img.dataset.file = body.file;
  img.dataset.sets = JSON.stringify(sets());
  // From the last change's event to its first image, and to its refined one.
  if (stage === "low" && state.eventTime !== null) {
    window.tessera.firstPreviewMs.push(performance.now() - state.eventTime);
    state.refineFrom = state.eventTime;
    state.eventTime = null;
  } else if (stage === "full" && state.refineFrom !== null) {
    window.tessera.refinedPreviewMs.push(performance.now() - state.refineFrom);
    state.refineFrom = null;
  }
  $("status").textContent = size + "\u00d7" + size + ", " + last.milliseconds.toFixed(0) + " ms";
  return true;
}

function snapshot() {
  const img = document.createElement("img");
  img.src = $("preview").src;
  const edits = Object.assign({}, state.edits);
  const node = state.node;
  img.title = sets().join("\n") || "as the file gives it";
  img.onclick = () => {
    state.edits = Object.assign({}, edits);
    chooseNode(node);
    preview();
  };
  $("snapshots").append(img);
}

async function save() {
  if (!state.data) return;
  try {
    const j = await getJson("api/save", {
      method: "POST",
      body: JSON.stringify({ file: state.file, network: state.network, sets: sets(),
                             name: $("save-name").value, overwrite: $("overwrite").checked }),
    });
    $("status").textContent = "saved " + j.saved;
    $("save").dataset.saved = j.saved;
    await loadFiles();
  } catch (e) {
    showError(e.message);
  }
}

async function pollLog() {
  try {
    const j = await getJson("api/log?since=" + state.logSince);
    state.logSince = j.last;
    const log = $("log");
    for (const l of j.lines) log.textContent += l.text + "\n";
    log.scrollTop = log.scrollHeight;
  } catch (e) { /* the server may be restarting */ }
}

// A file saved by an editor is read again, keeping the values changed here; one that failed to
// read is watched too, so that the page recovers once it is mended.
async function pollFile() {
  if (!state.file) return;
  try {
    const j = await getJson("api/mtime?file=" + encodeURIComponent(state.file));
    if (j.mtime !== state.mtime) {
      state.mtime = j.mtime;
      await openFile(state.file, state.network, true);
    }
  } catch (e) { /* gone: the next list shows it */ }
}

$("network").onchange = () => openFile(state.file, $("network").value);
for (const id of ["output", "view", "size", "samples"]) $(id).onchange = preview;
$("snapshot").onclick = snapshot;
$("save").onclick = save;
loadFiles().catch((e) => showError(e.message));
loadNodes().catch((e) => showError(e.message));
setInterval(pollLog, 1000);
setInterval(pollFile, 1000);
