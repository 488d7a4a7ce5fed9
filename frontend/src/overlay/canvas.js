// Drawing on the two canvases: the stroke and the darkening outside the crop.
import { DRAW_MODE_STYLES } from './geometry.js';
import { el, state } from './page.js';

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

function tracePath(context, points, closed, style) {
  context.beginPath();
  context.moveTo(points[0].x, points[0].y);
  for (const point of points.slice(1)) context.lineTo(point.x, point.y);
  if (closed) context.closePath();
  context.fillStyle = style.fill;
  context.fill();
  context.strokeStyle = style.stroke;
  context.lineWidth = style.thickness;
  context.lineCap = 'round';
  context.lineJoin = 'round';
  context.stroke();
}

export function drawStroke(canvas, points, closed) {
  if (points.length === 0) return;
  const style = DRAW_MODE_STYLES[state.drawMode];
  const context = canvas.getContext('2d');
  if (style.strokeAlpha >= 1) {
    tracePath(context, points, closed, style);
    return;
  }
  // Drawn opaque apart and laid on at one opacity, so that crossings of the
  // marker get no darker.
  const sheet = document.createElement('canvas');
  sheet.width = canvas.width;
  sheet.height = canvas.height;
  tracePath(sheet.getContext('2d'), points, closed, style);
  context.save();
  context.globalAlpha = style.strokeAlpha;
  context.drawImage(sheet, 0, 0);
  context.restore();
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
