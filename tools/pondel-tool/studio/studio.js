// The studio's page: the character's pictures from /pictures, what the
// studio tells from /events, and the controls, whose requests go to
// /request as JSON. The studio sends every message a page needs again when
// the page (re)connects, so the page keeps no state of its own beyond it.
"use strict";

const $ = (id) => document.getElementById(id);

// What tests and the curious can read: when things arrived.
const seen = { pictures: 0, lastPictureAt: 0, shownAt: {}, firstPictureAfter: {}, clicks: {} };
window.studio = seen;

let character = null; // the last character message
let state = { values: {} };
let currentClip = null;
let currentNode = null;
let waitingForPicture = null; // a clip shown, and the number of its first picture

function send(request) {
  return fetch("/request", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(request),
  });
}

function element(tag, attributes = {}, text = "") {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  if (text) e.textContent = text;
  return e;
}

function cutIn() {
  return $("interrupt").checked;
}

function clicked(name) {
  seen.clicks[name] = performance.now();
}

// ---- the controls, made from the delivery

function buildControls() {
  const triggers = $("triggers");
  const booleans = $("booleans");
  const numbers = $("numbers");
  const actions = $("actions");
  for (const box of [triggers, booleans, numbers, actions]) box.replaceChildren();
  for (const input of character.inputs) {
    if (input.type === "trigger") {
      const b = element("button", { "data-trigger": input.name }, input.name);
      b.addEventListener("click", () => {
        clicked(input.name);
        send({ do: "trigger", name: input.name, interrupt: cutIn() });
      });
      triggers.append(b);
    } else if (input.type === "number") {
      const label = element("label");
      const field = element("input", { type: "number", step: "any", "data-input": input.name });
      field.value = typeof input.default === "number" ? input.default : 0;
      field.addEventListener("change", () => {
        const value = Number(field.value);
        if (Number.isFinite(value)) send({ do: "set", name: input.name, value, interrupt: cutIn() });
      });
      label.append(field, " ", element("span", { class: "name" }, input.name));
      numbers.append(label);
    } else {
      const label = element("label", { class: "switch" });
      const box = element("input", { type: "checkbox", "data-input": input.name });
      box.checked = input.default === true || input.default === 1;
      box.addEventListener("change", () => {
        clicked(input.name);
        send({ do: "set", name: input.name, value: box.checked, interrupt: cutIn() });
      });
      label.append(box, " ", element("span", { class: "name" }, input.name));
      booleans.append(label);
    }
  }
  for (const action of character.actions) {
    // Exactly as the desktop program fires an idle action.
    const b = element("button", { "data-action": action.input, title: action.input }, action.label);
    b.addEventListener("click", () => {
      clicked(action.input);
      send({ do: "trigger", name: action.input, interrupt: false });
    });
    actions.append(b);
  }
  for (const [box, what] of [[triggers, "triggers"], [booleans, "switches"], [numbers, "numbers"], [actions, "idle actions"]]) {
    if (!box.children.length) box.append(element("span", { class: "none" }, "no " + what));
  }
  showState();
}

function showState() {
  for (const box of document.querySelectorAll("#booleans input[data-input]")) {
    const v = state.values[box.dataset.input];
    if (v !== undefined) box.checked = v === true || v === 1;
  }
  for (const field of document.querySelectorAll("#numbers input[data-input]")) {
    const v = state.values[field.dataset.input];
    if (typeof v === "number" && document.activeElement !== field) field.value = v;
  }
  $("pause").textContent = state.paused ? "Go on" : "Pause";
  $("step").disabled = !state.paused;
  $("mute").checked = !!state.muted;
  const sizes = ["200", "400"];
  const size = String(state.size || 200);
  $("size-choice").value = sizes.includes(size) ? size : "other";
  if (!sizes.includes(size)) $("size-other").value = size;
  showSizeOther();
  const pointer = (what) => document.querySelector(`[data-pointer="${what}"]`);
  pointer("hover").disabled = !!state.hovered;
  pointer("leave").disabled = !state.hovered || !!state.held;
  pointer("pick-up").disabled = !!state.held;
  pointer("put-down").disabled = !state.held;
}

// ---- the graph

function showGraph() {
  const graph = $("graph");
  if (!character.svg) {
    graph.replaceChildren(element("p", { class: "none" }, character.graphError || "no graph"));
    return;
  }
  graph.innerHTML = character.svg;
  character.edges.forEach((id, i) => {
    const e = document.getElementById("edge-" + i);
    if (e) e.dataset.clip = id;
  });
  character.nodes.forEach((id, i) => {
    const n = document.getElementById("node-" + i);
    if (n) n.dataset.node = id;
  });
  mark();
}

function mark() {
  for (const e of document.querySelectorAll("#graph .current")) e.classList.remove("current");
  if (!character) return;
  const edge = character.edges.indexOf(currentClip);
  if (edge >= 0) document.getElementById("edge-" + edge)?.classList.add("current");
  const node = character.nodes.indexOf(currentNode);
  if (node >= 0) document.getElementById("node-" + node)?.classList.add("current");
}

// ---- what happened

function happened(m) {
  const li = element("li", { class: m.kind });
  const what = typeof m.what === "string" ? m.what : JSON.stringify(m.what);
  li.append(element("span", { class: "t" }, m.t.toFixed(3) + " s"), " ", element("span", { class: "kind" }, m.kind), " ", what);
  const list = $("happened");
  list.prepend(li);
  while (list.children.length > 300) list.lastChild.remove();
}

// ---- the messages

function onMessage(m) {
  switch (m.type) {
    case "character":
      character = m;
      buildControls();
      showGraph();
      break;
    case "state":
      state = m;
      seen.state = m;
      if (character) showState();
      break;
    case "refusal":
      $("refusal").hidden = m.text === null;
      $("refusal").textContent = m.text === null ? "" : m.text;
      break;
    case "current":
      currentClip = m.clip;
      $("on-screen").textContent = m.clip !== null ? m.clip : "still of " + m.still;
      if (m.clip !== null) {
        seen.shownAt[m.clip] = performance.now();
        waitingForPicture = { clip: m.clip, picture: m.picture };
      }
      mark();
      break;
    case "pose":
      currentNode = m.node;
      mark();
      break;
    case "happened":
      happened(m);
      break;
  }
}

function listen() {
  const events = new EventSource("/events");
  events.onopen = () => {
    // A new connection is told the recent history again.
    $("happened").replaceChildren();
    $("connection").textContent = "live";
    $("connection").className = "on";
  };
  events.onerror = () => {
    $("connection").textContent = "the studio is not answering";
    $("connection").className = "off";
  };
  events.onmessage = (e) => onMessage(JSON.parse(e.data));
}

// ---- the pictures: each a u32 length, then width, height and the
// picture's number (u32) and straight RGBA rows; a length of 0 only keeps
// the stream alive. A slow page misses pictures, never gets old ones.

function draw(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  const number = view.getUint32(8, true);
  const canvas = $("picture");
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const pixels = new Uint8ClampedArray(bytes.buffer, bytes.byteOffset + 12, width * height * 4);
  canvas.getContext("2d").putImageData(new ImageData(pixels, width, height), 0, 0);
  seen.pictures += 1;
  seen.lastPictureAt = performance.now();
  if (waitingForPicture !== null && number >= waitingForPicture.picture) {
    seen.firstPictureAfter[waitingForPicture.clip] = seen.lastPictureAt;
    waitingForPicture = null;
  }
}

async function watchPictures() {
  for (;;) {
    try {
      const response = await fetch("/pictures", { cache: "no-store" });
      const reader = response.body.getReader();
      let held = new Uint8Array(0);
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        const joined = new Uint8Array(held.length + value.length);
        joined.set(held);
        joined.set(value, held.length);
        held = joined;
        let at = 0;
        while (held.length - at >= 4) {
          const length = new DataView(held.buffer, held.byteOffset + at, 4).getUint32(0, true);
          if (held.length - at - 4 < length) break;
          if (length > 0) draw(held.subarray(at + 4, at + 4 + length));
          at += 4 + length;
        }
        held = held.slice(at);
      }
    } catch (e) {
      // the studio went away; try again below
    }
    await new Promise((r) => setTimeout(r, 1000));
  }
}

// ---- the page's own controls

function showSizeOther() {
  const other = $("size-choice").value === "other";
  $("size-other").hidden = !other;
  $("size-apply").hidden = !other;
}

$("size-choice").addEventListener("change", () => {
  showSizeOther();
  if ($("size-choice").value !== "other") send({ do: "size", size: Number($("size-choice").value) });
});
$("size-apply").addEventListener("click", () => send({ do: "size", size: Number($("size-other").value) }));
$("backdrop-choice").addEventListener("change", showBackdrop);
$("backdrop-colour").addEventListener("input", showBackdrop);
function showBackdrop() {
  const colour = $("backdrop-choice").value === "colour";
  $("backdrop-colour").hidden = !colour;
  $("backdrop").classList.toggle("checkerboard", !colour);
  $("backdrop").style.backgroundColor = colour ? $("backdrop-colour").value : "";
}
$("pause").addEventListener("click", () => send({ do: "pause", on: !state.paused }));
$("step").addEventListener("click", () => send({ do: "step" }));
$("mute").addEventListener("change", () => send({ do: "mute", on: $("mute").checked }));
for (const b of document.querySelectorAll("[data-pointer]")) {
  b.addEventListener("click", () => {
    clicked(b.dataset.pointer);
    send({ do: "pointer", action: b.dataset.pointer });
  });
}

listen();
watchPictures();
