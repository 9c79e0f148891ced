// The scene settings the editor can show and change: every setting's kind,
// default and bounds (generated from the shipped schema), with the steps,
// units, labels, help texts and item creators the controls need.
import { SCHEMA_TREE } from './schema.gen.js';
import { UNITS } from './units.js';
import { describe } from './descriptions.js';
import { CREATORS } from './creators.js';

export const SECTIONS = [
  ['koi', 'Koi'],
  ['koi-palettes', 'Koi palettes'],
  ['koi-patterns', 'Koi markings'],
  ['tiny-fish', 'Tiny fish'],
  ['tiny-fish-schools', 'Tiny fish schools'],
  ['pond-bed', 'Pond bed'],
  ['water', 'Water'],
  ['ripples', 'Ripples'],
  ['lotus', 'Lotus'],
  ['lotus-leaves', 'Lotus placements'],
  ['lotus-flowers', 'Lotus flowers'],
  ['duckweed', 'Duckweed'],
  ['duckweed-patches', 'Duckweed patches'],
  ['butterflies', 'Butterflies'],
  ['butterfly-spawns', 'Butterfly spawns'],
  ['frog', 'Frog'],
  ['koi-life', 'Koi life'],
  ['visitors', 'Visitors'],
  ['sparkles', 'Stars and sparkles'],
].map(([id, title]) => ({ id, title }));

const LABELS = {
  'koi.initialCount': 'Koi count',
  'koi.glow': 'Glow',
  'koi.collision': 'Collision',
  'koi.lotusPads': 'Lotus pads',
  'koi.feeding': 'Surface gulps',
  'koi.playfulMood': 'Playful mood',
  'koi.feedingMood': 'Feeding mood',
  'koi.food': 'Food',
  'koi.food.wake': 'Wake',
  'water.windSurface': 'Wind surface',
  'duckweed.rippleResponse': 'Ripple response',
  'koi-life.hunger': 'Hunger',
  'koi-life.memory': 'Feeding memory',
  'koi-life.spot': 'Spot visits',
  'koi-life.graze': 'Duckweed grazing',
  'koi-life.greeting': 'Greeting',
  'koi-life.favourites': 'Favourites',
  'koi-life.ripples': 'Ripple budget',
  'visitors.ball': 'Ball',
  'visitors.goose': 'Goose',
};

// What the editor calls an unnamed item of a list, before its position.
const ITEM_LABELS = {
  'koi-patterns[]': 'Patch',
  'tiny-fish.palettes': 'Palette',
  'tiny-fish-schools': 'School',
  'water.currentDistortion.waves': 'Wave',
  'lotus.leafPalettes': 'Leaf palette',
  'lotus.flowerPalettes': 'Flower palette',
  'lotus-leaves': 'Leaf',
  'lotus-flowers': 'Flower',
  'duckweed.palettes': 'Palette',
  'duckweed-patches': 'Patch',
  'butterflies.palettes': 'Palette',
  'butterfly-spawns': 'Butterfly',
};

const OPTION_LABELS = {
  'koi-patterns[][].color': { accent: 'Accent', marking: 'Marking' },
  'tiny-fish-schools[].swirlDirection': { '-1': 'Left', 1: 'Right' },
};

const HIDDEN = new Set(['koi-palettes[].name']);

// Angles of placements move in hundredths of a radian; other steps follow the
// width of the range, so that a slider has a few hundred positions.
const ANGLE_KEYS = new Set(['heading', 'angle', 'phase', 'rotation']);

function stepFor(node, key, template) {
  if (node.int) return 1;
  if (node.kind === 'rgb') return 0.01;
  if (ANGLE_KEYS.has(key) && template.includes('[]')) return 0.01;
  const span = node.max - node.min;
  if (!(span > 0)) return 0.01;
  return Math.min(1, 10 ** (Math.floor(Math.log10(span)) - 2));
}

/** "regularWidthRatio" reads "Regular width ratio". */
export function readableKey(key) {
  const spaced = String(key)
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .replace(/[-_]/g, ' ')
    .toLowerCase();
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

function decorate(raw, template, key) {
  const node = { ...raw, path: template };
  const label = LABELS[template];
  if (label) node.label = label;
  const description = describe(template);
  if (description) node.description = description;
  switch (raw.kind) {
    case 'group':
      node.children = {};
      for (const [child, value] of Object.entries(raw.children)) {
        node.children[child] = decorate(value, `${template}.${child}`, child);
      }
      break;
    case 'list':
    case 'collection':
      node.item = decorate(raw.item, `${template}[]`, key);
      node.itemLabel = ITEM_LABELS[template] ?? readableKey(key).replace(/s$/, '');
      if (raw.kind === 'collection') node.create = CREATORS[template];
      break;
    case 'num':
    case 'range':
    case 'vec2':
    case 'rgb':
      if (raw.kind === 'rgb') {
        node.min = raw.min ?? 0;
        node.max = raw.max ?? 2;
      }
      node.step = stepFor(node, key, template);
      if (UNITS[template]) node.unit = UNITS[template];
      break;
    case 'choice': {
      const labels = OPTION_LABELS[template] ?? {};
      node.options = raw.options.map((value) => ({ value, label: labels[value] ?? readableKey(value) }));
      break;
    }
    case 'text':
      if (HIDDEN.has(template)) node.hidden = true;
      break;
    default:
      break;
  }
  return node;
}

function buildRoot() {
  const children = {};
  for (const { id } of SECTIONS) children[id] = decorate(SCHEMA_TREE[id], id, id);
  return { kind: 'group', path: '', children };
}

export const TREE = buildRoot();

const clone = (value) => (value === null || typeof value !== 'object' ? value : structuredClone(value));

/** The default value of a node: a group's children's, a copy of a list's items or a leaf's default. */
export function defaultValue(node) {
  if (node.kind === 'group') {
    const out = {};
    for (const [key, child] of Object.entries(node.children)) out[key] = defaultValue(child);
    return out;
  }
  if (node.kind === 'list' || node.kind === 'collection') return clone(node.defaults);
  return clone(node.default);
}

/** The defaults of the whole tree, an object by section. */
export function treeDefaults() {
  return defaultValue(TREE);
}

/** Splits a dotted path; parts that are decimal numbers become positions. */
export function splitPath(path) {
  if (Array.isArray(path)) return path;
  if (path === '') return [];
  return path.split('.').map((part) => (/^\d+$/.test(part) ? Number(part) : part));
}

/** The node at a dotted path (a list's item node for any numeric position), or null. */
export function nodeAt(path) {
  let node = TREE;
  for (const part of splitPath(path)) {
    if (node.kind === 'group') {
      if (typeof part !== 'string' || !Object.hasOwn(node.children, part)) return null;
      node = node.children[part];
    } else if (node.kind === 'list' || node.kind === 'collection') {
      if (typeof part !== 'number') return null;
      node = node.item;
    } else {
      return null;
    }
  }
  return node;
}

/**
 * Visits every node below `node` with its dotted path: a group's children in
 * order, a list's item node once per default item (a list inside a list's
 * item once per item of that item's default).
 */
export function walk(visit, node = TREE, path = '', value = defaultValue(node)) {
  if (node !== TREE) visit(node, path);
  if (node.kind === 'group') {
    for (const [key, child] of Object.entries(node.children)) {
      walk(visit, child, path ? `${path}.${key}` : key, value?.[key]);
    }
  } else if (node.kind === 'list' || node.kind === 'collection') {
    (Array.isArray(value) ? value : []).forEach((item, position) =>
      walk(visit, node.item, `${path}.${position}`, item),
    );
  }
}

export const LEAF_KINDS = new Set(['num', 'range', 'color', 'rgb', 'vec2', 'bool', 'choice', 'index', 'text']);

/** The value at a dotted path inside a nested value, or undefined. */
export function valueAt(root, path) {
  let value = root;
  for (const part of splitPath(path)) {
    if (value === null || typeof value !== 'object') return undefined;
    value = value[part];
  }
  return value;
}
