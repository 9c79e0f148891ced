// The page's own storage and its one-time migration into the scene editor.
// A key that cannot be read or holds no valid JSON counts as absent; failed
// writes and removals are ignored.
import { TREE, defaultValue } from './tree/tree.js';
import { checkValue } from './tree/check.js';
import { isWeatherId } from './tree/presets.js';

export const KEY_V2 = 'quorel:pond-settings:v2';
export const KEY_V1 = 'quorel:pond-settings:v1';
export const KEY_MIGRATED = 'quorel:pond-settings:migrated-to-native';

/** The web view's local storage, or null where the page may not use it. */
export function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readJson(storage, key) {
  try {
    const text = storage?.getItem(key);
    return text == null ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

function readText(storage, key) {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(storage, key, text) {
  try {
    storage?.setItem(key, text);
    return true;
  } catch {
    return false;
  }
}

function remove(storage, key) {
  try {
    storage?.removeItem(key);
  } catch {
    // Ignored: the record stays, and is read again next time.
  }
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/** The version-2 record when it is valid: its overrides, weather and rain. */
export function readV2(storage) {
  const record = readJson(storage, KEY_V2);
  if (!isObject(record) || record.version !== 2 || !isWeatherId(record.weather)) return null;
  return {
    overrides: isObject(record.overrides) ? record.overrides : {},
    weather: record.weather,
    rain: record.rain === true,
  };
}

// Whole lists of these sections count as placements and are taken at any length.
const PLACEMENT_SECTIONS = new Set([
  'tiny-fish-schools',
  'lotus-leaves',
  'lotus-flowers',
  'duckweed-patches',
  'butterfly-spawns',
]);

const sameJson = (a, b) => JSON.stringify(a) === JSON.stringify(b);

function leafOverrides(node, value, defaults, path, live, out) {
  if (node.kind === 'group') {
    if (!isObject(value)) return;
    for (const [key, child] of Object.entries(node.children)) {
      if (key in value) leafOverrides(child, value[key], defaults?.[key], `${path}.${key}`, live, out);
    }
  } else if (node.kind === 'list' || node.kind === 'collection') {
    if (!Array.isArray(value)) return;
    defaults.forEach((itemDefault, position) => {
      if (position < value.length) {
        leafOverrides(node.item, value[position], itemDefault, `${path}.${position}`, live, out);
      }
    });
  } else if (value !== undefined && !sameJson(value, defaults)) {
    const checked = checkValue(node, value, live);
    if (checked !== undefined) out[path] = checked;
  }
}

/** Turns a version-1 `config` (whole sections) into overrides by dotted path. */
export function configToOverrides(config) {
  const overrides = {};
  for (const [section, node] of Object.entries(TREE.children)) {
    if (!(section in config)) continue;
    const value = config[section];
    const defaults = defaultValue(node);
    if (node.kind === 'list' || node.kind === 'collection') {
      if (
        Array.isArray(value) &&
        !sameJson(value, defaults) &&
        (PLACEMENT_SECTIONS.has(section) || value.length === defaults.length)
      ) {
        overrides[section] = value;
        continue;
      }
    }
    leafOverrides(node, value, defaults, section, config, overrides);
  }
  return overrides;
}

/**
 * Loads the stored scene edits into the editor store before its bridge
 * starts. The store takes `importOverrides(overrides, weather, rain)` and
 * gives back `snapshot()` → {overrides, weather, rain}.
 */
export function migrateStorage(storage, store) {
  const v2 = readV2(storage);
  if (v2) {
    store.importOverrides(v2.overrides, v2.weather, v2.rain);
    return;
  }
  const v1 = readJson(storage, KEY_V1);
  if (!isObject(v1) || v1.version !== 1 || !isWeatherId(v1.weather) || !isObject(v1.config)) return;
  store.importOverrides(configToOverrides(v1.config), v1.weather, v1.rain === true);
  const { overrides, weather, rain } = store.snapshot();
  write(storage, KEY_V2, JSON.stringify({ version: 2, overrides, weather, rain }));
  remove(storage, KEY_V1);
}

/**
 * Once the application's overrides of the shown scene are read: hands the
 * stored version-2 overrides to the application, once per machine, when it
 * has none of its own. Returns the overrides to take as if the application
 * had sent them, or null.
 */
export function overridesToAdopt(storage, applicationOverrides) {
  if (readText(storage, KEY_MIGRATED) !== null) return null;
  if (!write(storage, KEY_MIGRATED, '1')) return null;
  if (!isObject(applicationOverrides) || Object.keys(applicationOverrides).length !== 0) return null;
  const v2 = readV2(storage);
  if (!v2 || Object.keys(v2.overrides).length === 0) return null;
  return v2.overrides;
}

