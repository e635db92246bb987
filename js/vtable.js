// A windowed table: only the rows on screen, and a few around them, are in the
// DOM. Thousands of lines then load, filter and scroll without a stall; what a
// row shows lives in the caller's model, which renders a row when it comes in.
//
// Lines are objects with a unique `id`; a shown row is rendered again when its
// line's `item` or `sig` differs from the line it was rendered from. Row heights
// are measured once a row has been shown; rows never shown count with the estimate.

// A box that scrolls on its own on a wide screen, and scrolls with the page where `query`
// matches (a phone), so the editor never sits in a scroll inside the page's scroll.
export function pageOrBoxScroller(box, query) {
  const mq = matchMedia(query);
  return {
    element: box,
    get scrollTop() { return mq.matches ? Math.max(0, -box.getBoundingClientRect().top) : box.scrollTop; },
    set scrollTop(v) { if (mq.matches) scrollBy(0, box.getBoundingClientRect().top + v); else box.scrollTop = v; },
    get clientHeight() { return mq.matches ? innerHeight : box.clientHeight; },
    get scrollHeight() { return box.scrollHeight; },
    addEventListener(type, f, opts) {
      box.addEventListener(type, f, opts);
      addEventListener(type, f, opts);
      mq.addEventListener('change', f);
    },
  };
}

export class WindowedTable {
  // scroller: the element that scrolls (overflow auto, a bounded height);
  // body: a tbody of a table inside it; render(line) -> tr; cols: cells per row;
  // onRemove(line): a row left the DOM.
  // Up to `whole` lines every row is in the page: cheap at that size, and the browser's
  // own find and tab order then reach every row.
  constructor({ scroller, body, render, cols, estimate = 34, overscan = 10, whole = 400, onRemove = () => {} }) {
    Object.assign(this, { scroller, body, render, estimate, overscan, whole, onRemove });
    this.lines = [];
    this.index = new Map();    // id -> position in lines
    this.heights = new Map();  // id -> measured height
    this.offsets = [0];
    this.shown = new Map();    // id -> tr, rows in the DOM, in line order
    this.from = new Map();     // id -> the line a shown row was rendered from
    this.first = 0;
    this.top = spacer(cols);
    this.bottom = spacer(cols);
    body.replaceChildren(this.top, this.bottom);
    this.pending = false;
    scroller.addEventListener('scroll', () => this.schedule(), { passive: true });
    new ResizeObserver(() => this.schedule()).observe(scroller.element || scroller);
  }

  setLines(lines) {
    this.lines = lines;
    this.index = new Map(lines.map((l, i) => [l.id, i]));
    for (const [id, tr] of this.shown) {
      const i = this.index.get(id);
      const was = this.from.get(id);
      if (i === undefined) this.drop(id, tr);
      else if (lines[i].item !== was.item || lines[i].sig !== was.sig) {
        this.drop(id, tr);
        this.heights.delete(id);
      }
    }
    this.measureOffsets();
    this.draw();
  }

  // Renders a shown line again (its model changed); no effect on lines off screen.
  refresh(id) {
    const old = this.shown.get(id);
    if (!old) return;
    const line = this.lines[this.index.get(id)];
    const tr = this.render(line);
    this.shown.set(id, tr);
    this.from.set(id, line);
    old.replaceWith(tr);
  }

  row(id) { return this.shown.get(id) || null; }

  // Brings a line into view and into the DOM; its row, or null when there is no such line.
  reveal(id) {
    const i = this.index.get(id);
    if (i === undefined) return null;
    const head = this.headHeight();
    const y = this.offsets[i] + head;
    const view = this.scroller.clientHeight;
    const h = this.offsets[i + 1] - this.offsets[i];
    if (y - head < this.scroller.scrollTop) this.scroller.scrollTop = y - head;
    else if (y + h > this.scroller.scrollTop + view) this.scroller.scrollTop = y + h - view;
    this.draw();
    return this.row(id);
  }

  schedule() {
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => { this.pending = false; this.draw(); });
  }

  headHeight() {
    const head = this.body.parentElement && this.body.parentElement.tHead;
    return head ? head.offsetHeight : 0;
  }

  measureOffsets() {
    const o = new Array(this.lines.length + 1);
    o[0] = 0;
    for (let i = 0; i < this.lines.length; i++) o[i + 1] = o[i] + (this.heights.get(this.lines[i].id) || this.estimate);
    this.offsets = o;
  }

  // The first line whose bottom lies below y.
  lineAt(y) {
    let lo = 0;
    let hi = this.lines.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.offsets[mid + 1] <= y) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  drop(id, tr) {
    // A field being edited hands its value over before its row goes.
    if (tr.contains(document.activeElement)) document.activeElement.blur();
    tr.remove();
    this.shown.delete(id);
    this.onRemove(this.from.get(id));
    this.from.delete(id);
  }

  draw() {
    const n = this.lines.length;
    // Taken to the end (the scroll bar dragged down): stays at the end once heights are known.
    const atEnd = n > 0 && this.scroller.scrollTop > 0
      && this.scroller.scrollTop + this.scroller.clientHeight >= this.scroller.scrollHeight - 2;
    const y = Math.max(0, this.scroller.scrollTop - this.headHeight());
    const view = this.scroller.clientHeight || 600;
    const small = n <= this.whole;
    const first = small ? 0 : Math.max(0, this.lineAt(y) - this.overscan);
    const last = small ? n : Math.min(n, this.lineAt(y + view) + 1 + this.overscan);
    const want = this.lines.slice(first, last);
    const keep = new Set(want.map((l) => l.id));
    for (const [id, tr] of this.shown) if (!keep.has(id)) this.drop(id, tr);
    // The rows kept stay where they are (a focused field keeps its focus); new rows go
    // before or after them.
    let anchor = this.top.nextSibling;
    const next = new Map();
    for (const line of want) {
      let tr = this.shown.get(line.id);
      if (!tr) {
        tr = this.render(line);
        this.from.set(line.id, line);
        this.body.insertBefore(tr, anchor);
      } else if (tr !== anchor) {
        this.body.insertBefore(tr, anchor);
      }
      anchor = tr.nextSibling;
      next.set(line.id, tr);
    }
    this.shown = next;
    this.first = first;
    let changed = false;
    for (const [id, tr] of next) {
      const h = tr.offsetHeight;
      if (h && this.heights.get(id) !== h) { this.heights.set(id, h); changed = true; }
    }
    if (changed) this.measureOffsets();
    this.top.firstChild.style.height = this.offsets[first] + 'px';
    this.bottom.firstChild.style.height = (this.offsets[n] - this.offsets[last]) + 'px';
    if (changed && atEnd) this.scroller.scrollTop = this.scroller.scrollHeight;
  }
}

function spacer(cols) {
  const tr = document.createElement('tr');
  tr.className = 'spacer';
  tr.setAttribute('aria-hidden', 'true');
  const td = document.createElement('td');
  td.colSpan = cols;
  tr.append(td);
  return tr;
}
