// New items of the collections, placed at random in the 480 × 270 design
// space. Each creator takes the live settings (an object by section) and a
// source of numbers in [0, 1).

const integer = (random, low, high) => low + Math.floor(random() * (high - low + 1));
const real = (random, low, high) => Math.round((low + random() * (high - low)) * 100) / 100;
const TAU = 2 * Math.PI;

function listLength(settings, section, key) {
  const list = key === undefined ? settings?.[section] : settings?.[section]?.[key];
  return Array.isArray(list) ? list.length : 0;
}

const paletteOf = (random, count) => (count > 0 ? integer(random, 0, count - 1) : 0);

function edgePosition(random) {
  switch (integer(random, 0, 3)) {
    case 0:
      return { x: integer(random, 16, 464), y: integer(random, 8, 42) };
    case 1:
      return { x: integer(random, 438, 472), y: integer(random, 16, 254) };
    case 2:
      return { x: integer(random, 16, 464), y: integer(random, 228, 262) };
    default:
      return { x: integer(random, 8, 42), y: integer(random, 16, 254) };
  }
}

// Lotus leaves keep to the tree's own leaf palettes.
const DEFAULT_LEAF_PALETTES = 2;

export const CREATORS = {
  'tiny-fish-schools': (settings, random) => ({
    x: integer(random, 48, 432),
    y: integer(random, 38, 232),
    count: integer(random, 10, 18),
    heading: real(random, -Math.PI, Math.PI),
    spreadX: integer(random, 18, 40),
    spreadY: integer(random, 9, 20),
    palette: paletteOf(random, listLength(settings, 'tiny-fish', 'palettes')),
    sizeScale: real(random, 0.8, 1.14),
    speedScale: real(random, 0.88, 1.14),
    swirlDirection: random() < 0.5 ? -1 : 1,
  }),
  'lotus-leaves': (_settings, random) => ({
    ...edgePosition(random),
    radius: integer(random, 12, 26),
    angle: real(random, 0, TAU),
    phase: real(random, 0, TAU),
    palette: paletteOf(random, DEFAULT_LEAF_PALETTES),
  }),
  'lotus-flowers': (settings, random) => {
    const visible = Math.round(Number(settings?.lotus?.visibleLeafCount) || 0);
    const leaves = Math.max(1, Math.min(listLength(settings, 'lotus-leaves'), visible));
    return {
      leafIndex: integer(random, 0, leaves - 1),
      radius: real(random, 4.2, 6.2),
      offsetX: real(random, -2.2, 2.2),
      offsetY: real(random, -2.2, 2.2),
      rotation: real(random, 0, TAU),
      palette: paletteOf(random, listLength(settings, 'lotus', 'flowerPalettes')),
    };
  },
  'duckweed-patches': (settings, random) => ({
    ...edgePosition(random),
    radius: integer(random, 18, 42),
    count: integer(random, 18, 32),
    phase: real(random, 0, TAU),
    palette: paletteOf(random, listLength(settings, 'duckweed', 'palettes')),
  }),
  'butterfly-spawns': (settings, random) => ({
    x: integer(random, 24, 456),
    y: integer(random, 24, 246),
    phase: real(random, 0, TAU),
    palette: paletteOf(random, listLength(settings, 'butterflies', 'palettes')),
  }),
};
