// The arrangement map's geometry: where each display sits in the map, the
// wide picture of span mode, and the markers where the koi swim across.

const MAP_WIDTH = 460;
const MAP_HEIGHT = 210;
const PADDING = 20;
const INSET = 1.5;

function bounds(displays) {
  const left = Math.min(...displays.map((d) => d.x));
  const top = Math.min(...displays.map((d) => d.y));
  const right = Math.max(...displays.map((d) => d.x + d.width));
  const bottom = Math.max(...displays.map((d) => d.y + d.height));
  return { left, top, width: right - left, height: bottom - top };
}

/** The map's scale, size and each display's rectangle in it. */
export function arrange(displays) {
  if (displays.length === 0) return { factor: 1, width: MAP_WIDTH, height: 2 * PADDING, places: [] };
  const box = bounds(displays);
  const factor = Math.min(MAP_WIDTH / box.width, MAP_HEIGHT / box.height);
  const height = box.height * factor + 2 * PADDING;
  const offsetX = (MAP_WIDTH - box.width * factor) / 2;
  const offsetY = PADDING;
  const place = (d) => ({
    left: offsetX + (d.x - box.left) * factor,
    top: offsetY + (d.y - box.top) * factor,
    width: d.width * factor,
    height: d.height * factor,
  });
  const places = displays.map((d) => {
    const p = place(d);
    return {
      id: d.id,
      left: p.left + INSET,
      top: p.top + INSET,
      width: p.width - 2 * INSET,
      height: p.height - 2 * INSET,
    };
  });
  return { factor, width: MAP_WIDTH, height, places, place };
}

/**
 * Span mode's wide picture over the displays that show a pond: 960·p by
 * 270·p, centred on their box, p = max(box width × factor ÷ 960, box height ×
 * factor ÷ 270). In map coordinates, or null when no display shows a pond.
 */
export function spanPicture(shown, map) {
  if (shown.length === 0) return null;
  const box = bounds(shown);
  const corner = map.place({ x: box.left, y: box.top, width: box.width, height: box.height });
  const p = Math.max((box.width * map.factor) / 960, (box.height * map.factor) / 270);
  const width = 960 * p;
  const height = 270 * p;
  return {
    left: corner.left + (corner.width - width) / 2,
    top: corner.top + (corner.height - height) / 2,
    width,
    height,
  };
}

/**
 * The places where two displays that show a pond touch: a left-right marker
 * halfway down a shared vertical edge, an up-down one halfway along a shared
 * horizontal edge. In desktop coordinates.
 */
export function crossings(shown) {
  const markers = [];
  for (const a of shown) {
    for (const b of shown) {
      if (a === b) continue;
      if (a.x + a.width === b.x) {
        const top = Math.max(a.y, b.y);
        const bottom = Math.min(a.y + a.height, b.y + b.height);
        if (bottom > top) markers.push({ direction: 'left-right', x: b.x, y: (top + bottom) / 2 });
      }
      if (a.y + a.height === b.y) {
        const left = Math.max(a.x, b.x);
        const right = Math.min(a.x + a.width, b.x + b.width);
        if (right > left) markers.push({ direction: 'up-down', x: (left + right) / 2, y: b.y });
      }
    }
  }
  return markers;
}
