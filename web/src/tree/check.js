// The editor's check of one setting's value: what it takes, clamped to the
// setting's bounds, or undefined when the value cannot be used.
import { TREE, defaultValue, nodeAt, valueAt } from './tree.js';

const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);
const clamp = (value, min, max) => Math.min(max, Math.max(min, value));

function numbers(value, count, min, max) {
  if (!Array.isArray(value) || value.length !== count || !value.every(isNumber)) return undefined;
  return value.map((component) => clamp(component, min, max));
}

function listLength(of, live) {
  const list = valueAt(live, of);
  if (Array.isArray(list)) return list.length;
  const node = nodeAt(of);
  return node ? defaultValue(node).length : 0;
}

/**
 * Checks `value` against the leaf `node`. `live` holds the live settings (an
 * object by section) that an index setting counts its list in.
 */
export function checkValue(node, value, live = undefined) {
  switch (node.kind) {
    case 'num': {
      if (!isNumber(value)) return undefined;
      const clamped = clamp(value, node.min, node.max);
      return node.int ? Math.round(clamped) : clamped;
    }
    case 'range': {
      const pair = numbers(value, 2, node.min, node.max);
      if (!pair) return undefined;
      return pair[0] > pair[1] ? [pair[1], pair[0]] : pair;
    }
    case 'color':
      if (typeof value === 'string') {
        return /^#[0-9a-fA-F]{6}$/.test(value) ? Number.parseInt(value.slice(1), 16) : undefined;
      }
      return isNumber(value) ? clamp(Math.round(value), 0, 0xffffff) : undefined;
    case 'rgb':
      return numbers(value, 3, node.min ?? 0, node.max ?? 2);
    case 'vec2':
      return numbers(value, 2, node.min, node.max);
    case 'bool':
      return typeof value === 'boolean' ? value : undefined;
    case 'choice': {
      const option = node.options.find((candidate) => candidate.value === value);
      return option ? option.value : undefined;
    }
    case 'text':
      return typeof value === 'string' ? value : undefined;
    case 'index': {
      if (!isNumber(value)) return undefined;
      const count = listLength(node.of, live);
      return count === 0 ? 0 : clamp(Math.round(value), 0, count - 1);
    }
    default:
      return undefined;
  }
}

/** Checks the value of the leaf at a dotted path; undefined when there is no such leaf or the value fails. */
export function checkAt(path, value, live = undefined) {
  const node = nodeAt(path);
  if (!node || node === TREE) return undefined;
  return checkValue(node, value, live);
}
