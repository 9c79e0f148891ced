// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { checkAt, checkValue } from '../../src/tree/check.js';
import { nodeAt, treeDefaults } from '../../src/tree/tree.js';

describe('ValueCheck', () => {
  test.each([
    ['koi.initialCount', 12.6, 13],
    ['koi.initialCount', 99, 48],
    ['koi.initialCount', -3, 0],
    ['koi.initialCount', Number.NaN, undefined],
    ['koi.initialCount', '12', undefined],
    ['koi.glow.strength', 0.25, 0.25],
    ['koi.regularLength', [50, 30], [30, 50]],
    ['koi.regularLength', [1, 200], [5, 80]],
    ['koi.regularLength', [1], undefined],
    ['koi.regularLength', [1, 'x'], undefined],
    ['koi.eyeColor', '#FFa000', 0xffa000],
    ['koi.eyeColor', '#ffa00', undefined],
    ['koi.eyeColor', 1e9, 0xffffff],
    ['koi.eyeColor', 12.4, 12],
    ['koi.depth.deepWaterTint', [3, -1, 0.5], [2, 0, 0.5]],
    ['pond-bed.deepColor', [3, -1, 0.5], [1, 0, 0.5]],
    ['koi.depth.deepWaterTint', [1, 1], undefined],
    ['water.currentDistortion.waves.0.direction', [2, -0.5], [1, -0.5]],
    ['water.showCurrentEffect', false, false],
    ['water.showCurrentEffect', 0, undefined],
    ['tiny-fish-schools.0.swirlDirection', -1, -1],
    ['tiny-fish-schools.0.swirlDirection', '-1', undefined],
    ['koi-patterns.0.0.color', 'marking', 'marking'],
    ['koi-palettes.0.name', 'Goshiki', 'Goshiki'],
    ['koi-palettes.0.name', 5, undefined],
    ['tiny-fish-schools.0.palette', 7.2, 3],
    ['tiny-fish-schools.0.palette', -2, 0],
    ['no.such.path', 1, undefined],
  ])('%s takes %j as %j', (path, value, expected) => {
    expect(checkAt(path, value)).toEqual(expected);
  });

  test('IndexCountsTheLiveList', () => {
    const live = treeDefaults();
    live['tiny-fish'].palettes = live['tiny-fish'].palettes.slice(0, 2);
    expect(checkValue(nodeAt('tiny-fish-schools.0.palette'), 3, live)).toBe(1);
    live['tiny-fish'].palettes = [];
    expect(checkValue(nodeAt('tiny-fish-schools.0.palette'), 3, live)).toBe(0);
    live['tiny-fish'].palettes = 'not a list';
    expect(checkValue(nodeAt('tiny-fish-schools.0.palette'), 9, live)).toBe(3);
  });
});
