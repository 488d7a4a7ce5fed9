// Stroke, crop and card arithmetic of the overlay page; no DOM here.

export const DRAW_MODE_STYLES = {
  circle: {
    fill: 'rgba(220, 38, 38, 0.12)',
    stroke: 'rgba(220, 38, 38, 0.9)',
    strokeAlpha: 1,
    thickness: 4,
    dot: 'rgba(220, 38, 38, 0.9)',
    dotShadow: 'rgba(220, 38, 38, 0.3)',
  },
  highlight: {
    fill: 'rgba(234, 179, 8, 0)',
    stroke: 'rgba(234, 179, 8, 1)',
    strokeAlpha: 0.25,
    thickness: 24,
    dot: 'rgba(234, 179, 8, 0.95)',
    dotShadow: 'rgba(234, 179, 8, 0.35)',
  },
};

export const MIN_STROKE_POINTS = 5;
export const MIN_MARK_SIZE = 10;

// The card is reckoned at a fixed size: it is placed before its content exists.
export const CARD_MARGIN = 16;
export const CARD_WIDTH = 340;
export const CARD_HEIGHT = 200;

export function strokeBounds(points) {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const { x, y } of points) {
    minX = Math.min(minX, x);
    minY = Math.min(minY, y);
    maxX = Math.max(maxX, x);
    maxY = Math.max(maxY, y);
  }
  return { x: minX, y: minY, width: maxX - minX, height: maxY - minY };
}

// The release test and the crop of a finished stroke, in page pixels; null when
// the stroke is too short or too small to mean a region.
export function cropFromStroke(points, mode, viewport) {
  if (points.length < MIN_STROKE_POINTS) return null;
  const box = strokeBounds(points);
  const { thickness } = DRAW_MODE_STYLES[mode];
  if (box.width + thickness < MIN_MARK_SIZE || box.height + thickness < MIN_MARK_SIZE) return null;
  if (mode !== 'highlight') return box;
  // The marker covers half its width beyond the points; the crop takes that in.
  const half = thickness / 2;
  const x = Math.max(0, box.x - half);
  const y = Math.max(0, box.y - half);
  return {
    x,
    y,
    width: Math.min(viewport.width, box.x + box.width + half) - x,
    height: Math.min(viewport.height, box.y + box.height + half) - y,
  };
}

// Right of the crop when it fits, else left of it; always inside the margin.
export function cardPosition(crop, viewport) {
  let left = crop.x + crop.width + CARD_MARGIN;
  let top = crop.y;
  if (left + CARD_WIDTH > viewport.width - CARD_MARGIN) left = crop.x - CARD_WIDTH - CARD_MARGIN;
  if (left < CARD_MARGIN) left = CARD_MARGIN;
  if (top + CARD_HEIGHT > viewport.height - CARD_MARGIN) top = viewport.height - CARD_HEIGHT - CARD_MARGIN;
  if (top < CARD_MARGIN) top = CARD_MARGIN;
  return { left, top };
}

// The desktop point under the crop's centre. Page pixels are added unscaled.
export function screenPointOf(crop, origin) {
  return {
    x: origin.x + crop.x + crop.width / 2,
    y: origin.y + crop.y + crop.height / 2,
  };
}

export function cropParams(crop, viewport) {
  return {
    x: crop.x,
    y: crop.y,
    width: crop.width,
    height: crop.height,
    screen_width: viewport.width,
    screen_height: viewport.height,
  };
}
