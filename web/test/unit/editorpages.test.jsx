import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { setTransport } from '../../src/bridge/client.js';
import { createEditor } from '../../src/editor/editor.js';
import { BoundRow, GroupDisplay, hexToRgb, numberText, rgbToHex } from '../../src/editor/controls.jsx';
import { EDITOR_PAGES } from '../../src/editor/pages.jsx';
import { nodeAt } from '../../src/tree/tree.js';
import { fakeTransport, settle } from './fake.js';

let root;
let transport;
beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
  transport = fakeTransport();
  setTransport(transport);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  setTransport(null);
});

const draw = (element) => act(() => render(element, root));
const buttons = (text) => [...root.querySelectorAll('button')].filter((b) => b.textContent.includes(text));
const labels = () => [...root.querySelectorAll('.row-label')].map((label) => label.textContent);

async function openEverything() {
  for (let round = 0; round < 4; round += 1) {
    const closed = [...root.querySelectorAll('button[aria-expanded="false"]')];
    if (closed.length === 0) return;
    await act(async () => closed.forEach((button) => button.click()));
  }
}

describe('EditorControls', () => {
  test('KeysReadAsWords', () => {
    const editor = createEditor();
    draw(<BoundRow editor={editor} path="koi.regularWidthRatio" />);
    expect(labels()[0]).toContain('Regular width ratio');
  });

  test('LinearColoursShowAsSrgbAndComeBack', () => {
    expect(rgbToHex([0.5, 0.5, 0.5])).toBe('#bcbcbc');
    expect(hexToRgb('#bcbcbc')).toEqual([0.5029, 0.5029, 0.5029]);
    expect(rgbToHex([2, -1, 0])).toBe('#ff0000');
  });

  test.each([
    [{ int: true }, 3, '3'],
    [{ unit: 'px' }, 1.23456, '1.235 px'],
    [{}, 0.5, '0.5'],
  ])('NumberText of %j %s', (node, value, text) => {
    expect(numberText(node, value)).toBe(text);
  });

  test('AMissingPathIsAFault', () => {
    const editor = createEditor();
    expect(() => draw(<BoundRow editor={editor} path="koi.nothing" />)).toThrow('No setting at koi.nothing');
  });

  test('ACollectionShowsAsManyItemsAsItsCount', async () => {
    const editor = createEditor();
    editor.set('lotus.visibleLeafCount', 25);
    editor.set('lotus.visibleLeafCount', 3);
    draw(<GroupDisplay editor={editor} path="lotus-leaves" />);
    expect(root.querySelectorAll('.disclosure')).toHaveLength(3);
    expect(buttons('Leaf 3')).toHaveLength(1);
  });

  test('ASliderEditsTheStoreAsOneStep', async () => {
    const editor = createEditor();
    draw(<BoundRow editor={editor} path="koi.initialCount" />);
    const slider = root.querySelector('input[type="range"]');
    for (const value of ['15', '18', '20']) {
      slider.value = value;
      await act(() => slider.dispatchEvent(new Event('input', { bubbles: true })));
    }
    expect(root.querySelector('.slider-value').textContent).toBe('20');
    editor.dispatch('undo');
    expect(editor.get('koi.initialCount')).toBe(14);
  });
});

describe('EditorPages', () => {
  test.each(Object.keys(EDITOR_PAGES))('%s DrawsEveryRowItBinds', async (id) => {
    const Page = EDITOR_PAGES[id];
    const editor = createEditor();
    draw(<Page editor={editor} />);
    await openEverything();
    expect(root.querySelectorAll('.row').length).toBeGreaterThan(3);
  });

  test('EverySettingLeavesOutTheCuratedPaths', async () => {
    const Page = EDITOR_PAGES.visitors;
    draw(<Page editor={createEditor()} />);
    const before = labels().length;
    await openEverything();
    const after = labels();
    expect(after.slice(before).some((label) => label.startsWith('Minutes between'))).toBe(false);
    expect(after.slice(before).some((label) => label.startsWith('Enabled'))).toBe(false);
  });

  test('KoiPreviewFollowsTheShowOnlySwitch', async () => {
    const Page = EDITOR_PAGES.koi;
    draw(<Page editor={createEditor()} />);
    await settle();
    const select = root.querySelector('select[aria-label="Koi family"]');
    await act(() => {
      select.value = '2';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    const toggle = root.querySelector('[aria-label^="Show only"]');
    await act(() => toggle.click());
    await act(() => toggle.click());
    draw(null);
    await settle();
    const previews = transport.calls.filter((call) => call.command === 'pond_preview_family').map((call) => call.args.index);
    expect(previews).toEqual([null, null, 2, null, null]);
  });

  test('ResetOfTheWaterPageNamesItsSections', () => {
    const editor = createEditor();
    editor.set('water.clarity', 0.2);
    editor.set('koi.initialCount', 20);
    const Actions = EDITOR_PAGES.water.Actions;
    draw(<Actions editor={editor} />);
    buttons('Reset')[0].click();
    expect(Object.keys(editor.snapshot().overrides)).toEqual(['koi.initialCount']);
    expect(nodeAt('water.clarity')).not.toBeNull();
  });
});
