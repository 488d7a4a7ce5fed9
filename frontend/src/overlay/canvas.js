// Drawing on the two canvases: the stroke and the darkening outside the crop.
import { DRAW_MODE_STYLES } from './geometry.js';
import { el } from './page.js';

// How far past its geometry an antialiased edge may colour a pixel.
const EDGE = 2;
// The side of the squares that index a stroke's segments by place.
const CELL = 64;
// The inside of a loop follows its line a moment later, in strips of about
// this many pixels, each in a frame of its own: a move then costs the same
// however far it is from where the loop began.
const INSIDE_STRIP_PIXELS = 65536;
const INSIDE_DELAY_MS = 16;

// Buffers in CSS pixels: the page works in client pixels throughout.
export function resizeCanvases() {
  for (const canvas of [el.highlightCanvas, el.drawCanvas]) {
    canvas.width = window.innerWidth;
    canvas.height = window.innerHeight;
  }
}

export function clearCanvas(canvas) {
  canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height);
}

// Whole pixels around a box grown by `grow`, cut to the canvas; null when empty.
function pixelRect(x0, y0, x1, y1, grow, canvas) {
  const x = Math.max(0, Math.floor(x0 - grow));
  const y = Math.max(0, Math.floor(y0 - grow));
  const right = Math.min(canvas.width, Math.ceil(x1 + grow));
  const bottom = Math.min(canvas.height, Math.ceil(y1 + grow));
  return right > x && bottom > y ? { x, y, width: right - x, height: bottom - y } : null;
}

function boxOf(points, grow, canvas) {
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  return pixelRect(Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys), grow, canvas);
}

function union(a, b) {
  if (!a) return b;
  if (!b) return a;
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return {
    x,
    y,
    width: Math.max(a.x + a.width, b.x + b.width) - x,
    height: Math.max(a.y + a.height, b.y + b.height) - y,
  };
}

const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

const isClear = (color) => /,\s*0(\.0*)?\s*\)$/.test(color);

// The colour a stroke is laid with: the mode's line colour at the mode's
// opacity for the whole stroke.
function lineColor(style) {
  const [r, g, b, a] = style.stroke.match(/[\d.]+/g).map(Number);
  return `rgba(${r}, ${g}, ${b}, ${(a ?? 1) * style.strokeAlpha})`;
}

// The stroke being drawn, painted as it grows: each new segment paints only the
// area it changes, and there what drawing the whole stroke again would paint,
// so a move costs the same however long the stroke already is. In that area
// the line is drawn afresh from the segments that reach it, in one stroke so
// that where it crosses itself it is no darker. The inside, which a segment
// changes over the whole triangle it makes with the first point, is filled
// again (one path, which only the native fill walks) on the canvas beneath, a
// strip at a time in frames of their own, so that no move waits for it;
// settle() puts the whole stroke onto the drawing canvas, inside and line.
export class StrokePainter {
  #canvas;
  #under;
  #style;
  #color;
  #points = [];
  #line = new Path2D();
  #fill = null;
  #cells = new Map();
  #painted = null;
  #underPainted = null;
  #inside = null; // where the inside is still to be filled
  #insideTimer = 0;

  // `under`: a canvas beneath `canvas`, clear, for the inside while drawing.
  constructor(canvas, under, mode) {
    this.#canvas = canvas;
    this.#under = under;
    this.#style = DRAW_MODE_STYLES[mode];
    this.#color = lineColor(this.#style);
  }

  // Clears what this painter painted.
  clear() {
    clearTimeout(this.#insideTimer);
    this.#insideTimer = 0;
    this.#inside = null;
    for (const [canvas, area] of [
      [this.#canvas, this.#painted],
      [this.#under, this.#underPainted],
    ])
      if (area) canvas.getContext('2d').clearRect(area.x, area.y, area.width, area.height);
    this.#painted = null;
    this.#underPainted = null;
  }

  add(point) {
    const points = this.#points;
    points.push(point);
    if (points.length === 1) {
      this.#line.moveTo(point.x, point.y);
      if (!isClear(this.#style.fill)) {
        this.#fill = new Path2D();
        this.#fill.moveTo(point.x, point.y);
      }
      return;
    }
    this.#line.lineTo(point.x, point.y);
    this.#fill?.lineTo(point.x, point.y);
    this.#paintSegment(points.length - 2, points[points.length - 2], point);
  }

  // The segment back to the first point, as a closed path has it (its inside
  // is the same as the open path's), and the whole stroke settled.
  close() {
    const points = this.#points;
    if (points.length < 2) return;
    this.#line.closePath();
    this.#paintSegment(points.length - 1, points[points.length - 1], points[0]);
    this.settle();
  }

  // Puts the whole stroke, inside and line, onto the drawing canvas and leaves
  // the canvas beneath clear.
  settle() {
    clearTimeout(this.#insideTimer);
    this.#insideTimer = 0;
    this.#inside = null;
    const area = this.#painted;
    if (!area) return;
    const context = this.#canvas.getContext('2d');
    context.clearRect(area.x, area.y, area.width, area.height);
    if (this.#fill) {
      context.fillStyle = this.#style.fill;
      context.fill(this.#fill);
    }
    this.#strokeWith(context, this.#line);
    if (this.#underPainted) {
      const { x, y, width, height } = this.#underPainted;
      this.#under.getContext('2d').clearRect(x, y, width, height);
      this.#underPainted = null;
    }
  }

  #strokeWith(context, path) {
    context.strokeStyle = this.#color;
    context.lineWidth = this.#style.thickness;
    context.lineCap = 'round';
    context.lineJoin = 'round';
    context.stroke(path);
  }

  #segmentEnds(index) {
    const points = this.#points;
    return [points[index], points[index + 1] ?? points[0]];
  }

  #paintSegment(index, from, to) {
    const canvas = this.#canvas;
    const half = this.#style.thickness / 2 + EDGE;
    const area = pixelRect(
      Math.min(from.x, to.x),
      Math.min(from.y, to.y),
      Math.max(from.x, to.x),
      Math.max(from.y, to.y),
      half,
      canvas,
    );
    if (!area) return;
    this.#index(index, area);
    this.#paintLine(area);
    if (!this.#fill) return;
    this.#inside = union(this.#inside, boxOf([this.#points[0], from, to], EDGE, canvas));
    this.#fillInsideSoon();
  }

  #fillInsideSoon() {
    if (this.#insideTimer || !this.#inside) return;
    this.#insideTimer = setTimeout(() => {
      this.#insideTimer = 0;
      const area = this.#inside;
      const rows = Math.min(area.height, Math.max(16, Math.floor(INSIDE_STRIP_PIXELS / area.width)));
      this.#inside = rows < area.height ? { ...area, y: area.y + rows, height: area.height - rows } : null;
      this.#fillInside({ ...area, height: rows });
      this.#fillInsideSoon();
    }, INSIDE_DELAY_MS);
  }

  #index(index, area) {
    for (let cy = Math.floor(area.y / CELL); cy * CELL < area.y + area.height; cy += 1)
      for (let cx = Math.floor(area.x / CELL); cx * CELL < area.x + area.width; cx += 1) {
        const key = cy * 4096 + cx;
        const list = this.#cells.get(key);
        if (list) list.push(index);
        else this.#cells.set(key, [index]);
      }
  }

  // The segments whose drawing may reach into `area`, in stroke order.
  #segmentsNear(area) {
    const found = new Set();
    for (let cy = Math.floor(area.y / CELL); cy * CELL < area.y + area.height; cy += 1)
      for (let cx = Math.floor(area.x / CELL); cx * CELL < area.x + area.width; cx += 1)
        for (const index of this.#cells.get(cy * 4096 + cx) ?? []) found.add(index);
    const half = this.#style.thickness / 2 + EDGE;
    return [...found]
      .filter((index) => {
        const [a, b] = this.#segmentEnds(index);
        const box = pixelRect(Math.min(a.x, b.x), Math.min(a.y, b.y), Math.max(a.x, b.x), Math.max(a.y, b.y), half, this.#canvas);
        return box && overlaps(box, area);
      })
      .sort((a, b) => a - b);
  }

  // The line within `area`, drawn afresh from every segment that reaches it.
  #paintLine(area) {
    const context = this.#canvas.getContext('2d');
    clipTo(context, area);
    context.clearRect(area.x, area.y, area.width, area.height);
    const near = new Path2D();
    let last = -2;
    for (const index of this.#segmentsNear(area)) {
      const [a, b] = this.#segmentEnds(index);
      if (index !== last + 1) near.moveTo(a.x, a.y);
      near.lineTo(b.x, b.y);
      last = index;
    }
    this.#strokeWith(context, near);
    context.restore();
    this.#painted = union(this.#painted, area);
  }

  // The inside within `area`: the stroke's path cut to the area and filled.
  // Cut, not clipped: the engine repaints as far as a path reaches, clip or no
  // clip, and the whole path would reach across the whole loop every time.
  #fillInside(area) {
    const context = this.#under.getContext('2d');
    context.clearRect(area.x, area.y, area.width, area.height);
    const inside = cutToRect(this.#points, area);
    if (inside.length < 3) return;
    context.beginPath();
    context.moveTo(inside[0].x, inside[0].y);
    for (const point of inside.slice(1)) context.lineTo(point.x, point.y);
    context.fillStyle = this.#style.fill;
    context.fill();
    this.#underPainted = union(this.#underPainted, area);
  }
}

// The closed polygon through `points` cut to `rect` (Sutherland and Hodgman):
// inside the rectangle it winds round every point as often as the polygon does,
// so it fills there as the polygon does.
function cutToRect(points, rect) {
  const sides = [
    [(p) => p.x >= rect.x, (a, b) => cross(a, b, 'x', rect.x)],
    [(p) => p.x <= rect.x + rect.width, (a, b) => cross(a, b, 'x', rect.x + rect.width)],
    [(p) => p.y >= rect.y, (a, b) => cross(a, b, 'y', rect.y)],
    [(p) => p.y <= rect.y + rect.height, (a, b) => cross(a, b, 'y', rect.y + rect.height)],
  ];
  let polygon = points;
  for (const [keeps, meet] of sides) {
    const cut = [];
    for (let i = 0; i < polygon.length; i += 1) {
      const a = polygon[i];
      const b = polygon[(i + 1) % polygon.length];
      if (keeps(a)) {
        cut.push(a);
        if (!keeps(b)) cut.push(meet(a, b));
      } else if (keeps(b)) cut.push(meet(a, b));
    }
    polygon = cut;
    if (polygon.length === 0) break;
  }
  return polygon;
}

// Where segment a-b meets the line `axis` = `at`.
function cross(a, b, axis, at) {
  const other = axis === 'x' ? 'y' : 'x';
  const t = (at - a[axis]) / (b[axis] - a[axis]);
  return { [axis]: at, [other]: a[other] + t * (b[other] - a[other]) };
}

// Saves the context and clips it to `area`; the caller restores it.
function clipTo(context, area) {
  context.save();
  context.beginPath();
  context.rect(area.x, area.y, area.width, area.height);
  context.clip();
}

export function dimOutsideSelection(crop) {
  const canvas = el.highlightCanvas;
  const context = canvas.getContext('2d');
  context.clearRect(0, 0, canvas.width, canvas.height);
  context.fillStyle = 'rgba(0,0,0,0.4)';
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.save();
  context.globalCompositeOperation = 'destination-out';
  context.fillStyle = '#000';
  context.fillRect(crop.x - 2, crop.y - 2, crop.width + 4, crop.height + 4);
  context.restore();
}
