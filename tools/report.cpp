/*
 * Turns a batch's results into one self-contained HTML page. The levels are written as JSON into a
 * script element, and the page's own script builds the summary table, the filters and the level
 * cards from it in the browser; a board is drawn and its replay set up when its card nears the
 * view. The constants hold the fixed pieces of the page, and report_html joins them with the
 * heading, the subtitle and the data. Their order matters, because each piece after the first
 * closes the element left open before it. Text goes through utf8_of and then the escaping that
 * suits the place where it lands.
 */
#include "report.h"

#include <cstdio>

#include "xsb.h"

namespace tools {

namespace {

/// text in UTF-8: as it is when it is valid UTF-8, else each byte taken as
/// a Latin-1 character.
std::string utf8_of(std::string_view text) {
    // The choice is made for the whole text: with one invalid byte in it, every byte from 0x80 up
    // counts as a Latin-1 character, even those that would form a valid sequence with their
    // neighbours.
    if (valid_utf8(text)) return std::string(text);
    std::string out;
    for (const char c : text) {
        // char may be signed, and then a byte such as 0xe9 would be negative: it would pass the
        // test below as ASCII and be copied unconverted.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out += c;
        } else {
            // Latin-1 codes are also the Unicode code points, and those from 0x80 to 0xff take two
            // bytes in UTF-8: the top two bits go into the first, the low six into the second. For
            // 0xe9 that is 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
            out += static_cast<char>(0xc0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3f));
        }
    }
    return out;
}

// A bare JSON number in fixed notation, rounded to three decimals: 1.23456 becomes 1.235 and 2
// becomes 2.000. The page adds up these rounded values for the time column of its summary and
// shows two decimals.
std::string json_number(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", value);
    return buf;
}

// The page around the data: its style, and the script that builds the
// summary and the levels from the data and draws and replays the boards.
// Colours of the board (the tests read them back from the picture):
// wall #6b5b4b, floor #ece6d6, goal #d64541, box #d9a441, box on a goal
// #3a9a5b, man #2f5fb3; outside the walls nothing is drawn.
constexpr std::string_view page_head = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)page";

// The classes that start with "o-" are made by slug() in the script from the outcome's text: lower
// case, each run of other characters than letters and digits turned into a hyphen, none left at
// the ends. An outcome whose slug has no rule here keeps the grey of .outcome, so a renamed
// outcome loses its colour. The board's 300 px limit goes with cellSize(), which fits a board into
// 300 x 300 but makes no cell smaller than 4 px: 80 columns take 320 px, and the overflow rule
// then lets the board scroll.
constexpr std::string_view page_style = R"page(</title>
<style>
:root { color-scheme: light; }
body { font: 14px/1.4 system-ui, sans-serif; margin: 0 auto; max-width: 1400px; padding: 0 16px 48px;
       color: #222; background: #faf9f6; }
h1 { font-size: 22px; margin: 16px 0 2px; }
.sub { color: #666; margin: 0 0 12px; }
table.summary { border-collapse: collapse; margin: 8px 0 16px; }
.summary th, .summary td { border-bottom: 1px solid #ddd; padding: 3px 10px; text-align: right; }
.summary th:first-child, .summary td:first-child { text-align: left; }
.summary tr.all td { font-weight: 600; border-top: 2px solid #bbb; }
.summary button { font: inherit; border: 0; background: none; color: #1a55a8; cursor: pointer; padding: 0; }
.summary button:hover { text-decoration: underline; }
#filters { display: flex; gap: 12px; align-items: center; flex-wrap: wrap; margin: 0 0 12px;
           position: sticky; top: 0; background: #faf9f6; padding: 8px 0; z-index: 1;
           border-bottom: 1px solid #ddd; }
#levels { display: flex; flex-wrap: wrap; gap: 12px; align-items: flex-start; }
.level { background: #fff; border: 1px solid #ddd; border-radius: 6px; padding: 8px 10px; width: 300px; }
.level:focus { outline: 2px solid #2f5fb3; }
.level h2 { font-size: 15px; margin: 0; }
.level .title { font-weight: normal; color: #555; margin-left: 6px; }
.facts { margin: 2px 0 6px; color: #444; }
.outcome { font-weight: 600; padding: 0 5px; border-radius: 3px; background: #eee; }
.o-solved { background: #d5efdc; color: #1d6b36; }
.o-out-of-time, .o-out-of-memory, .o-stopped { background: #fbe7c8; color: #8a5300; }
.o-error { background: #f7d4d2; color: #9b1c16; }
.o-no-solution-proved { background: #e5dcf3; color: #4c2a85; }
.board { margin: 4px 0; max-width: 300px; overflow: auto; }
.board canvas { display: block; }
.controls { display: flex; gap: 4px; align-items: center; flex-wrap: wrap; }
.controls button { font: inherit; min-width: 30px; }
.controls input { width: 4em; font: inherit; }
.status { color: #444; margin-left: 4px; font-variant-numeric: tabular-nums; }
.note { color: #8a5300; margin: 4px 0 0; }
.keys { color: #666; }
</style>
</head>
<body>
<h1>)page";

// The paragraph opened at the end is for the subtitle, which has to be the next thing written.
constexpr std::string_view page_body = R"page(</h1>
<p class="sub">)page";

// Both selects start with the choice "all" alone; summary() in the script adds an option for each
// outcome that some level has and one for each collection, whose value is its index. Up and down
// in the key hint go by pushes: with pushes made by moves 3 and 7 and the replay at move 9, up
// goes back to move 7, then to move 3, then to the start. The piece ends inside the data element,
// so the JSON must follow it directly.
constexpr std::string_view page_filters = R"page(</p>
<section id="summary"></section>
<section id="filters">
<label>Outcome <select id="f-outcome"><option value="">all</option></select></label>
<label>Collection <select id="f-collection"><option value="">all</option></select></label>
<label>Name <input id="f-name" type="search" size="16"></label>
<span id="shown"></span>
<span class="keys">Click a board, then: &larr; &rarr; a move, &uarr; &darr; a push, Home, End, Space play</span>
</section>
<main id="levels"></main>
<script id="report-data" type="application/json">)page";

// Closes the data element first, as the script reads that element as soon as it runs. Cards are
// made in the order of the levels, so one index finds both; filtering hides cards and leaves the
// arrays alone. A Replay first plays the whole solution on a copy of the boxes and stops at the
// first illegal move: the moves before it stay playable and the status names the error. For each
// move it keeps the cell offset and whether a box was pushed, which back() needs to undo it. The
// ready mark is set last, after the filters are applied.
constexpr std::string_view page_script = R"page(</script>
<script>
"use strict";
(function () {
const data = JSON.parse(document.getElementById("report-data").textContent);
const colours = { wall: "#6b5b4b", floor: "#ece6d6", goal: "#d64541", box: "#d9a441",
                  boxGoal: "#3a9a5b", man: "#2f5fb3" };
const steps = { u: [0, -1], r: [1, 0], d: [0, 1], l: [-1, 0] };
const speeds = [4, 16, 64, 256];

function slug(text) { return text.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, ""); }
function el(tag, attrs, text) {
  const e = document.createElement(tag);
  if (attrs) for (const k in attrs) e.setAttribute(k, attrs[k]);
  if (text !== undefined) e.textContent = text;
  return e;
}

// The board of a level: its cells, the warehouse (what a flood from the
// man, the boxes and the goals over cells that are not wall reaches), and
// the start position.
function parseBoard(rows) {
  const h = rows.length;
  let w = 0;
  for (const r of rows) w = Math.max(w, r.length);
  const n = w * h;
  const wall = new Uint8Array(n), goal = new Uint8Array(n), box = new Uint8Array(n);
  const inside = new Uint8Array(n);
  let man = -1;
  const todo = [];
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const c = rows[y][x] || " ", i = y * w + x;
      if (c === "#") wall[i] = 1;
      if (c === "." || c === "*" || c === "+") goal[i] = 1;
      if (c === "$" || c === "*") box[i] = 1;
      if (c === "@" || c === "+") man = i;
      if (c === "." || c === "*" || c === "+" || c === "$" || c === "@") { inside[i] = 1; todo.push(i); }
    }
  }
  while (todo.length) {
    const i = todo.pop(), x = i % w, y = (i - x) / w;
    for (const [dx, dy] of [[0, -1], [1, 0], [0, 1], [-1, 0]]) {
      const nx = x + dx, ny = y + dy, j = ny * w + nx;
      if (nx < 0 || ny < 0 || nx >= w || ny >= h || inside[j] || wall[j]) continue;
      inside[j] = 1;
      todo.push(j);
    }
  }
  return { w, h, wall, goal, box, inside, man };
}

// Whole pixels a cell: the board within 300 x 300, cells of 4 to 32.
function cellSize(w, h) { return Math.max(4, Math.min(32, Math.floor(300 / Math.max(w, h, 1)))); }

function drawBoard(canvas, b, box, man) {
  const s = +canvas.dataset.cell, ctx = canvas.getContext("2d");
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  const inset = Math.max(1, Math.round(s * 0.1)), g0 = Math.round(s * 0.3), g1 = Math.round(s * 0.7);
  for (let y = 0; y < b.h; y++) {
    for (let x = 0; x < b.w; x++) {
      const i = y * b.w + x, px = x * s, py = y * s;
      if (b.wall[i]) { ctx.fillStyle = colours.wall; ctx.fillRect(px, py, s, s); continue; }
      if (!b.inside[i]) continue;
      ctx.fillStyle = colours.floor;
      ctx.fillRect(px, py, s, s);
      if (box[i]) {
        ctx.fillStyle = b.goal[i] ? colours.boxGoal : colours.box;
        ctx.fillRect(px + inset, py + inset, s - 2 * inset, s - 2 * inset);
      } else if (b.goal[i]) {
        ctx.fillStyle = colours.goal;
        ctx.fillRect(px + g0, py + g0, g1 - g0, g1 - g0);
      }
      if (i === man) {
        ctx.fillStyle = colours.man;
        ctx.beginPath();
        ctx.arc(px + s / 2, py + s / 2, Math.max(1.5, s * 0.36), 0, 2 * Math.PI);
        ctx.fill();
      }
    }
  }
}

// A solution played on the board one move at a time, either way.
class Replay {
  constructor(board, lurd, canvas, status, onEnd) {
    this.b = board; this.canvas = canvas; this.status = status; this.onEnd = onEnd;
    this.box = board.box.slice(); this.man = board.man;
    this.moves = []; this.pushed = []; this.afterPush = [0]; this.error = "";
    // Played once through to know every push and check every move.
    const box = board.box.slice();
    let man = board.man;
    for (const ch of lurd) {
      const st = steps[ch.toLowerCase()];
      if (!st) continue;
      const d = st[1] * board.w + st[0], to = man + d, beyond = to + d;
      if (this.blocked(to, box) === 2 || (box[to] && this.blocked(beyond, box))) {
        this.error = "move " + (this.moves.length + 1) + " (" + ch + ") is illegal";
        break;
      }
      const push = box[to] === 1;
      if (push) { box[to] = 0; box[beyond] = 1; }
      man = to;
      this.moves.push(d); this.pushed.push(push);
      if (push) this.afterPush.push(this.moves.length);
    }
    this.k = 0; this.p = 0; this.timer = 0;
  }
  // 2 a wall or off the board, 1 a box, 0 free.
  blocked(i, box) {
    const b = this.b;
    if (i < 0 || i >= b.w * b.h || b.wall[i] || !b.inside[i]) return 2;
    return box[i] ? 1 : 0;
  }
  get pushes() { return this.afterPush.length - 1; }
  step() {
    if (this.k >= this.moves.length) return false;
    const d = this.moves[this.k], to = this.man + d;
    if (this.pushed[this.k]) { this.box[to] = 0; this.box[to + d] = 1; this.p++; }
    this.man = to;
    this.k++;
    return true;
  }
  back() {
    if (this.k === 0) return false;
    this.k--;
    const d = this.moves[this.k];
    if (this.pushed[this.k]) { this.box[this.man + d] = 0; this.box[this.man] = 1; this.p--; }
    this.man -= d;
    return true;
  }
  go(k) {
    k = Math.max(0, Math.min(this.moves.length, k));
    while (this.k > k) this.back();
    while (this.k < k) this.step();
    this.show();
  }
  goPush(p) { this.go(this.afterPush[Math.max(0, Math.min(this.pushes, p))]); }
  // The position right after the next push, and right after the push
  // before the one that made this position (or the start).
  nextPush() { this.goPush(this.p + 1); }
  previousPush() {
    const at = this.afterPush[this.p];
    this.goPush(this.k > at ? this.p : this.p - 1);
  }
  show() {
    drawBoard(this.canvas, this.b, this.box, this.man);
    this.status.textContent = "move " + this.k + " of " + this.moves.length + ", push " + this.p + " of " +
        this.pushes + (this.error ? "; " + this.error : "");
    this.canvas.dataset.move = this.k;
    this.canvas.dataset.push = this.p;
  }
  playing() { return this.timer !== 0; }
  play(speed) {
    this.pause();
    if (this.k >= this.moves.length) this.go(0);
    this.timer = setInterval(() => {
      if (this.step()) this.show();
      if (this.k >= this.moves.length) { this.pause(); this.onEnd(); }
    }, 1000 / speed);
  }
  pause() { if (this.timer) clearInterval(this.timer); this.timer = 0; }
}

const collections = data.collections;
const levels = data.levels;

function summary() {
  const solvedBy = [];
  for (const lv of levels) if (lv.e && !solvedBy.includes(lv.e)) solvedBy.push(lv.e);
  const present = data.outcomes.filter(o => levels.some(lv => lv.o === o));
  for (const lv of levels) if (!present.includes(lv.o)) present.push(lv.o);
  const table = el("table", { class: "summary" });
  const head = el("tr");
  head.append(el("th", null, "collection"), el("th", null, "levels"));
  for (const o of present) head.append(el("th", null, o));
  for (const e of solvedBy) head.append(el("th", null, "by " + e));
  head.append(el("th", null, "time"));
  table.append(head);
  const row = (label, c) => {
    const tr = el("tr", c < 0 ? { class: "all" } : null);
    const of = levels.filter(lv => c < 0 || lv.c === c);
    let time = 0;
    for (const lv of of) time += lv.s;
    tr.append(el("td", null, label), el("td", null, String(of.length)));
    for (const o of present) {
      const n = of.filter(lv => lv.o === o).length, td = el("td");
      if (n > 0) {
        const b = el("button", { type: "button" }, String(n));
        b.addEventListener("click", () => setFilter(o, c));
        td.append(b);
      } else {
        td.textContent = "0";
      }
      tr.append(td);
    }
    for (const e of solvedBy) tr.append(el("td", null, String(of.filter(lv => lv.e === e).length)));
    tr.append(el("td", null, time.toFixed(2) + " s"));
    table.append(tr);
  };
  collections.forEach((name, c) => row(name, c));
  if (collections.length > 1) row("all", -1);
  document.getElementById("summary").append(table);
  const fo = document.getElementById("f-outcome"), fc = document.getElementById("f-collection");
  for (const o of present) fo.append(el("option", { value: o }, o));
  collections.forEach((name, c) => fc.append(el("option", { value: String(c) }, name)));
}

// The cards, their boards drawn when they come near the view.
const cards = [];
const observer = new IntersectionObserver(entries => {
  for (const e of entries) {
    if (!e.isIntersecting) continue;
    observer.unobserve(e.target);
    drawCard(e.target);
  }
}, { rootMargin: "400px" });

function card(lv, index) {
  const a = el("article", { class: "level", tabindex: "0", "data-index": String(index), "data-name": lv.n });
  const h = el("h2");
  h.append(el("span", { class: "name" }, lv.n));
  if (lv.t && lv.t !== lv.n) h.append(el("span", { class: "title" }, lv.t));
  a.append(h);
  const facts = el("p", { class: "facts" });
  facts.append(el("span", { class: "outcome o-" + slug(lv.o) }, lv.o));
  const bits = [];
  if (lv.e) bits.push(lv.e);
  if (lv.m >= 0) bits.push(lv.m + " moves, " + lv.p + " pushes");
  bits.push(lv.s.toFixed(2) + " s");
  facts.append(document.createTextNode(" " + bits.join(" \u00b7 ")));
  a.append(facts);
  let w = 0;
  for (const r of lv.b) w = Math.max(w, r.length);
  const s = cellSize(w, lv.b.length);
  const holder = el("div", { class: "board" });
  holder.style.width = w * s + "px";
  holder.style.height = lv.b.length * s + "px";
  a.append(holder);
  if (lv.x) a.append(el("p", { class: "note" }, lv.x));
  return a;
}

function drawCard(a) {
  const lv = levels[+a.dataset.index], board = parseBoard(lv.b);
  const holder = a.querySelector(".board");
  const s = cellSize(board.w, board.h);
  const canvas = el("canvas", { width: String(board.w * s), height: String(board.h * s) });
  canvas.dataset.cell = s;
  holder.append(canvas);
  if (!lv.l) { drawBoard(canvas, board, board.box, board.man); return; }
  const controls = el("div", { class: "controls" });
  const button = (act, label, title) => el("button", { type: "button", "data-act": act, title }, label);
  const play = button("play", "Play", "play or pause (Space)");
  const status = el("span", { class: "status" });
  const r = new Replay(board, lv.l, canvas, status, () => { play.textContent = "Play"; });
  const speed = el("select", { class: "speed", title: "moves a second" });
  for (const v of speeds) speed.append(el("option", { value: String(v) }, v + "/s"));
  speed.value = "16";
  const push = el("input", { class: "push", type: "text", inputmode: "numeric", title: "push number" });
  const go = button("push", "go", "jump to the position after this push");
  controls.append(button("start", "Start", "the start (Home)"), button("back", "\u25c0 Back", "a move back (\u2190)"),
                  play, button("step", "Step \u25b6", "a move on (\u2192)"), button("end", "End", "the end (End)"),
                  speed, el("span", null, "push"), push, go, status);
  a.append(controls);
  const toggle = () => {
    if (r.playing()) { r.pause(); play.textContent = "Play"; }
    else { r.play(+speed.value); play.textContent = "Pause"; }
  };
  const jump = () => { const n = parseInt(push.value, 10); if (!isNaN(n)) r.goPush(n); };
  controls.addEventListener("click", e => {
    const act = e.target.dataset && e.target.dataset.act;
    if (!act) return;
    if (act !== "play") { r.pause(); play.textContent = "Play"; }
    if (act === "play") toggle();
    else if (act === "start") r.go(0);
    else if (act === "back") r.go(r.k - 1);
    else if (act === "step") r.go(r.k + 1);
    else if (act === "end") r.go(r.moves.length);
    else if (act === "push") jump();
  });
  push.addEventListener("keydown", e => { if (e.key === "Enter") { jump(); e.stopPropagation(); } });
  a.addEventListener("keydown", e => {
    if (e.target.tagName === "INPUT" || e.target.tagName === "SELECT") return;
    if (e.target.tagName === "BUTTON" && (e.key === " " || e.key === "Enter")) return;
    const keys = {
      ArrowRight: () => r.go(r.k + 1), ArrowLeft: () => r.go(r.k - 1),
      ArrowDown: () => r.nextPush(), ArrowUp: () => r.previousPush(),
      Home: () => r.go(0), End: () => r.go(r.moves.length), " ": toggle,
    };
    const f = keys[e.key];
    if (!f) return;
    e.preventDefault();
    if (e.key !== " ") { r.pause(); play.textContent = "Play"; }
    f();
  });
  canvas.addEventListener("click", () => a.focus());
  r.show();
}

let filterOutcome = "", filterCollection = -1, filterName = "";
function setFilter(outcome, collection) {
  document.getElementById("f-outcome").value = outcome;
  document.getElementById("f-collection").value = collection < 0 ? "" : String(collection);
  applyFilters();
}
function applyFilters() {
  filterOutcome = document.getElementById("f-outcome").value;
  const c = document.getElementById("f-collection").value;
  filterCollection = c === "" ? -1 : +c;
  filterName = document.getElementById("f-name").value.toLowerCase();
  let shown = 0;
  cards.forEach((a, i) => {
    const lv = levels[i];
    const on = (!filterOutcome || lv.o === filterOutcome) && (filterCollection < 0 || lv.c === filterCollection) &&
        (!filterName || lv.n.toLowerCase().includes(filterName) || (lv.t || "").toLowerCase().includes(filterName));
    a.style.display = on ? "" : "none";
    shown += on;
  });
  document.getElementById("shown").textContent = shown + " of " + levels.length + " levels shown";
}

summary();
const main = document.getElementById("levels"), fragment = document.createDocumentFragment();
levels.forEach((lv, i) => { const a = card(lv, i); cards.push(a); fragment.append(a); });
main.append(fragment);
for (const a of cards) observer.observe(a);
for (const id of ["f-outcome", "f-collection", "f-name"])
  document.getElementById(id).addEventListener("input", applyFilters);
applyFilters();
document.body.dataset.ready = "1";
})();
</script>
</body>
</html>
)page";

}  // namespace

// The result carries its own quotes, so callers add none, and an empty text gives just the pair of
// quotes. Beyond what JSON demands, it escapes the characters that mean something to an HTML
// parser, since the string lands inside a script element.
std::string json_string(std::string_view text) {
    // Converted before it is escaped: the escapes add only ASCII between whole characters, so the
    // output stays UTF-8, as the page declares.
    const std::string s = utf8_of(text);
    std::string out = "\"";
    for (const char c : s) {
        // Unsigned for the range test in the default branch: as a negative char, each byte of a
        // multi-byte character would be below 0x20 and get an escape of its own.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        // JSON allows no raw line break inside a string. Other control characters, a tab for
        // example, take the numeric form in the default branch.
        case '\n':
            out += "\\n";
            break;
        default:
            // JSON requires the escape for characters below 0x20. It does not for the three HTML
            // characters, but a closing script tag in a name or a note would end the data element
            // early; written as a number, the less-than sign means nothing to the HTML parser, and
            // JSON.parse turns it back. Bytes from 0x80 up pass unchanged.
            if (u < 0x20 || c == '<' || c == '>' || c == '&') {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", u);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// Fit for text between tags or in a double-quoted attribute; the apostrophe stays as it is, so the
// result does not belong in a single-quoted one. The input is read once and the output never
// again, so the ampersands of the entities written here are not escaped a second time.
std::string html_text(std::string_view text) {
    std::string out;
    // The string utf8_of returns is a temporary, but the range-for holds it by reference until the
    // loop ends.
    for (const char c : utf8_of(text)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Writes the data first and then the page around it. The JSON is put together by hand, so its keys
// have to stay in step with those the script in page_script reads; a key renamed on one side only
// comes out as undefined on the other. A level's collection has to be an index into
// report.collections, counted from 0, because the script compares it with the position of each
// summary row and filter option.
std::string report_html(const Report& report) {
    std::string data = "{\"collections\":[";
    // The comma goes before each element but the first, so an empty list gives [] and no comma is
    // left at the end, which JSON forbids. The lists below do the same.
    for (std::size_t c = 0; c < report.collections.size(); ++c)
        data += (c ? "," : "") + json_string(report.collections[c]);
    data += "],\"outcomes\":[";
    // The order given here is the order of the summary's columns. An outcome that no level has
    // gets no column, and one that a level has but this list lacks is added after the others.
    for (std::size_t o = 0; o < report.outcomes.size(); ++o)
        data += (o ? "," : "") + json_string(report.outcomes[o]);
    data += "],\"levels\":[";
    for (std::size_t k = 0; k < report.levels.size(); ++k) {
        const ReportLevel& lv = report.levels[k];
        // A line break between values means nothing to JSON; it puts each level on a line of its
        // own in the page's source. That holds because json_string escapes the line breaks within
        // texts.
        data += k ? ",\n" : "\n";
        // The script reads n as the card's name, t as its title, c as the index of the collection
        // and b as the rows of the board. The title is shown only when it is not empty and differs
        // from the name; the name filter searches both.
        data += "{\"n\":" + json_string(lv.name) + ",\"t\":" + json_string(lv.title) +
                ",\"c\":" + std::to_string(lv.collection) + ",\"b\":[";
        // Rows may differ in length: the script takes the longest as the width and reads the cells
        // missing from a shorter one as spaces. Leading spaces must stay, since a character's
        // place in its row is its column.
        for (std::size_t r = 0; r < lv.rows.size(); ++r) data += (r ? "," : "") + json_string(lv.rows[r]);
        // What a level lacks is told by its values, as every key is written for every level.
        // Negative moves hide both the moves and the pushes, an empty engine is left out of the
        // facts and of the "by" columns, an empty l gives a board without replay controls, and an
        // empty note gives no paragraph. In l the script ignores case and skips characters other
        // than u, r, d and l; it finds the pushes from the board itself.
        data += "],\"o\":" + json_string(lv.outcome) + ",\"e\":" + json_string(lv.engine) +
                ",\"m\":" + std::to_string(lv.moves) + ",\"p\":" + std::to_string(lv.pushes) +
                ",\"s\":" + json_number(lv.seconds) + ",\"l\":" + json_string(lv.lurd) +
                ",\"x\":" + json_string(lv.note) + "}";
    }
    data += "]}";

    std::string page;
    // Room for the fixed pieces and the heading on top of the data, so that a large report is not
    // copied again and again as the page grows. It is only a hint: a longer page still grows as
    // needed.
    page.reserve(data.size() + 24000);
    page += page_head;
    // The heading appears twice, here as the document's title and after page_style as the visible
    // heading, and is escaped for each.
    page += html_text(report.heading);
    page += page_style;
    page += html_text(report.heading);
    page += page_body;
    page += html_text(report.subtitle);
    page += page_filters;
    // Goes in without html_text: a browser does not decode entities inside a script element, so
    // JSON.parse would meet them in place of the quotes and fail. The escapes made by json_string
    // are what keeps the texts inside the element.
    page += data;
    page += page_script;
    return page;
}

}  // namespace tools
