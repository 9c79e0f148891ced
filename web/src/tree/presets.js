// Weather presets: each sets the same weather-owned settings; "sunny" is the
// tree's own defaults there.
import { defaultValue, nodeAt } from './tree.js';

export const WEATHER_PATHS = [
  'koi.shadow.color',
  'pond-bed.deepColor',
  'pond-bed.shallowColor',
  'pond-bed.verticalTone',
  'pond-bed.edgeDarkening',
  ...[
    'colorTint',
    'largeCurrentColor',
    'largeCurrentCoreColor',
    'largeCellSize',
    'largeCurrentOpacity',
    'largeCurrentSpeed',
    'secondaryLargeCurrentColor',
    'secondaryLargeCurrentCoreColor',
    'secondaryLargeCellSize',
    'secondaryLargeCurrentOpacity',
    'secondaryLargeCurrentSpeed',
    'detailCurrentColor',
    'detailCurrentCoreColor',
    'detailCellSize',
    'detailCurrentOpacity',
    'detailCurrentSpeed',
  ].map((key) => `water.${key}`),
];

export const WEATHER_IDS = ['sunny', 'rain', 'deep-clear', 'overcast', 'mist', 'sunset', 'moonlight'];

// Values in the order of WEATHER_PATHS.
const TABLE = {
  rain: [
    0x0d2421, [0.42, 0.62, 0.57], [0.13, 0.34, 0.24], 0.7, 0.64,
    [0.9, 0.97, 1.02], [0.018, 0.058, 0.046], [0.044, 0.13, 0.098], 760, 0.8, 1.3,
    [0.018, 0.058, 0.046], [0.044, 0.13, 0.098], 12, 0.2, 1.3,
    [0.008, 0.03, 0.022], [0.024, 0.08, 0.058], 18, 0.7, 1.4,
  ],
  'deep-clear': [
    0x081b1d, [0.36, 0.66, 0.66], [0.1, 0.36, 0.3], 0.9, 0.62,
    [0.92, 1.02, 1.06], [0.016, 0.07, 0.066], [0.04, 0.16, 0.15], 980, 1.1, 0.9,
    [0.016, 0.07, 0.066], [0.04, 0.16, 0.15], 10, 0.18, 0.9,
    [0.008, 0.036, 0.032], [0.022, 0.094, 0.086], 22, 0.95, 0.9,
  ],
  overcast: [
    0x142623, [0.44, 0.6, 0.56], [0.16, 0.33, 0.25], 0.65, 0.5,
    [0.93, 0.97, 0.98], [0.024, 0.056, 0.046], [0.05, 0.12, 0.096], 880, 0.7, 0.8,
    [0.024, 0.056, 0.046], [0.05, 0.12, 0.096], 10, 0.1, 0.8,
    [0.012, 0.028, 0.022], [0.03, 0.07, 0.055], 20, 0.6, 0.8,
  ],
  mist: [
    0x1c2d2a, [0.52, 0.66, 0.62], [0.24, 0.4, 0.33], 0.55, 0.42,
    [1.02, 1.04, 1.04], [0.03, 0.06, 0.052], [0.06, 0.12, 0.1], 1000, 0.55, 0.6,
    [0.03, 0.06, 0.052], [0.06, 0.12, 0.1], 12, 0.08, 0.6,
    [0.016, 0.03, 0.026], [0.034, 0.066, 0.056], 24, 0.45, 0.6,
  ],
  sunset: [
    0x2a1c16, [0.56, 0.6, 0.5], [0.24, 0.32, 0.2], 0.8, 0.6,
    [1.08, 0.98, 0.9], [0.04, 0.06, 0.04], [0.1, 0.14, 0.09], 908, 0.9, 1,
    [0.04, 0.06, 0.04], [0.1, 0.14, 0.09], 10, 0.15, 1,
    [0.02, 0.03, 0.02], [0.05, 0.08, 0.05], 20, 0.85, 1,
  ],
  moonlight: [
    0x050f14, [0.2, 0.3, 0.36], [0.06, 0.13, 0.16], 0.75, 0.7,
    [0.78, 0.86, 1.02], [0.012, 0.03, 0.04], [0.03, 0.07, 0.1], 908, 0.85, 0.7,
    [0.012, 0.03, 0.04], [0.03, 0.07, 0.1], 10, 0.12, 0.7,
    [0.006, 0.016, 0.022], [0.016, 0.04, 0.056], 20, 0.75, 0.7,
  ],
};

function presetValues(id) {
  if (id === 'sunny') return WEATHER_PATHS.map((path) => defaultValue(nodeAt(path)));
  return TABLE[id];
}

/** The weather-owned values of a preset, an object by dotted path; null for an unknown id. */
export function weatherPreset(id) {
  if (!WEATHER_IDS.includes(id)) return null;
  const values = presetValues(id);
  return Object.fromEntries(WEATHER_PATHS.map((path, i) => [path, structuredClone(values[i])]));
}

export const isWeatherId = (id) => typeof id === 'string' && WEATHER_IDS.includes(id);

