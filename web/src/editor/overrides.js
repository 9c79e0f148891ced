// The overrides in the form the application keeps them (a nested object of
// only the overridden settings, colours as "#rrggbb"), their canonical text,
// and the checks of what comes from a scene file or from the application.
import { TREE, defaultValue, nodeAt, splitPath, valueAt } from '../tree/tree.js';
import { checkValue } from '../tree/check.js';
import { WEATHER_PATHS } from '../tree/presets.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isList = (node) => node.kind === 'list' || node.kind === 'collection';
const WEATHER = new Set(WEATHER_PATHS);

/** A collection's cap on its items. */
export const collectionMax = (node) => node.max ?? 64;

/** The JSON text of a value with the keys of every object in sorted order. */
export function canonicalText(value) {
  if (Array.isArray(value)) return `[${value.map(canonicalText).join(',')}]`;
  if (isObject(value)) {
    const keys = Object.keys(value).sort();
    return `{${keys.map((key) => `${JSON.stringify(key)}:${canonicalText(value[key])}`).join(',')}}`;
  }
  return JSON.stringify(value ?? null);
}

const hex = (color) => `#${(Math.round(color) >>> 0).toString(16).padStart(6, '0').slice(-6)}`;

function applicationValue(node, value) {
  if (!node || value === null || value === undefined) return structuredClone(value ?? null);
  if (node.kind === 'color') return typeof value === 'number' ? hex(value) : value;
  if (node.kind === 'group' && isObject(value)) {
    const out = {};
    for (const [key, child] of Object.entries(value)) out[key] = applicationValue(node.children[key], child);
    return out;
  }
  if (isList(node) && Array.isArray(value)) return value.map((item) => applicationValue(node.item, item));
  return structuredClone(value);
}

/** The path an override is written at: the outermost list it lies in, else itself. */
function writtenPath(parts) {
  let node = TREE;
  for (let i = 0; i < parts.length; i += 1) {
    if (isList(node)) return parts.slice(0, i);
    node = node.kind === 'group' ? node.children[parts[i]] : null;
    if (!node) return parts;
  }
  return parts;
}

/** The application form of the overrides (dotted paths) over the live values. */
export function applicationForm(paths, live) {
  const out = {};
  for (const path of paths) {
    const parts = writtenPath(splitPath(path));
    if (parts.length === 0) continue;
    const value = valueAt(live, parts);
    if (value === undefined) continue;
    let target = out;
    for (const part of parts.slice(0, -1)) {
      if (!isObject(target[part])) target[part] = {};
      target = target[part];
    }
    target[parts.at(-1)] = applicationValue(nodeAt(parts), value);
  }
  return out;
}

/**
 * Flattens the application's overrides into dotted paths along the tree:
 * unknown keys and non-objects where the tree has a group are dropped, a list
 * stays whole at its path, a leaf is taken as it is (checked on import).
 */
export function flattenOverrides(overrides) {
  const out = {};
  const visit = (node, value, path) => {
    if (node.kind === 'group') {
      if (!isObject(value)) return;
      for (const [key, child] of Object.entries(value)) {
        if (Object.hasOwn(node.children, key)) visit(node.children[key], child, path ? `${path}.${key}` : key);
      }
    } else {
      out[path] = value;
    }
  };
  visit(TREE, overrides, '');
  return out;
}

// A checked item over the item's defaults: objects key by key, else the checked value.
function layOver(base, value) {
  if (!isObject(base) || !isObject(value)) return value;
  const out = { ...base };
  for (const [key, child] of Object.entries(value)) out[key] = layOver(base[key], child);
  return out;
}

function checkNode(node, value, path) {
  if (node.kind === 'group') {
    if (!isObject(value)) return undefined;
    const out = {};
    for (const [key, child] of Object.entries(value)) {
      if (!Object.hasOwn(node.children, key)) continue;
      const childPath = `${path}.${key}`;
      if (WEATHER.has(childPath)) continue;
      const checked = checkNode(node.children[key], child, childPath);
      if (checked !== undefined) out[key] = checked;
    }
    return out;
  }
  if (isList(node)) {
    if (!Array.isArray(value)) return undefined;
    const items = node.kind === 'collection' ? value.slice(0, collectionMax(node)) : value;
    return items.map((item, position) => {
      const defaults = defaultValue(node.item);
      const checked = checkNode(node.item, item, `${path}.${position}`);
      if (checked === undefined) return defaults;
      return layOver(defaults, checked);
    });
  }
  return checkValue(node, value);
}

/** The sections of a scene file's `settings` that the editor can use, an object by section. */
export function checkScene(settings) {
  const out = {};
  if (!isObject(settings)) return out;
  for (const [section, value] of Object.entries(settings)) {
    if (!Object.hasOwn(TREE.children, section)) continue;
    const checked = checkNode(TREE.children[section], value, section);
    if (checked !== undefined) out[section] = checked;
  }
  return out;
}
