import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { setTransport } from '../../src/bridge/client.js';
import { PrefSlider, PrefSwitch } from '../../src/controls/prefs.jsx';
import {
  ColorWell,
  Disclosure,
  Expander,
  RangeSlider,
  SectionCard,
  decimalsFor,
  formatValue,
  tooltipPlace,
} from '../../src/controls/controls.jsx';
import { createHolder } from '../../src/holder.js';
import { fakeTransport, settle } from './fake.js';

let root;
beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
});

describe('PrefSwitch', () => {
  test('SendsOneChangeWithOnlyItsKeyAndShowsItOnlyWhenItComesBack', async () => {
    const transport = fakeTransport();
    setTransport(transport);
    const holder = createHolder({ paused: false, rain: true });
    act(() => render(<PrefSwitch prefKey="paused" label="Pause" holder={holder} />, root));
    const control = root.querySelector('[role=switch]');
    act(() => control.click());
    await settle();
    expect(transport.calls).toEqual([{ command: 'update_prefs', args: { changes: { paused: true } } }]);
    expect(control.getAttribute('aria-checked')).toBe('false');
    act(() => holder.set({ paused: true, rain: true }));
    expect(root.querySelector('[role=switch]').getAttribute('aria-checked')).toBe('true');
  });
});

describe('PrefSlider', () => {
  test('SendsOneCommandPerStep', async () => {
    const transport = fakeTransport();
    setTransport(transport);
    const holder = createHolder({ plantAmount: 0.5 });
    act(() =>
      render(<PrefSlider prefKey="plantAmount" label="Plants" min={0} max={1} step={0.05} holder={holder} />, root),
    );
    const input = root.querySelector('input[type=range]');
    for (const value of ['0.55', '0.6', '0.65']) {
      input.value = value;
      act(() => input.dispatchEvent(new Event('input', { bubbles: true })));
    }
    await settle();
    expect(transport.calls.map((call) => call.args)).toEqual([
      { changes: { plantAmount: 0.55 } },
      { changes: { plantAmount: 0.6 } },
      { changes: { plantAmount: 0.65 } },
    ]);
    expect(root.querySelector('.slider-value').textContent).toBe('0.50');
  });
});

describe('Controls', () => {
  test.each([
    [1, 0],
    [5, 0],
    [0.5, 1],
    [0.05, 2],
    [0.01, 2],
    [0.001, 3],
    [0.0001, 3],
  ])('StepOf %s ShowsDecimals %s', (step, decimals) => {
    expect(decimalsFor(step)).toBe(decimals);
  });

  test('RangeSliderShowsBothValuesJoinedByAnEnDash', () => {
    act(() => render(<RangeSlider value={[1, 2.5]} min={0} max={5} step={0.1} label="Stay" onChange={() => {}} />, root));
    expect(root.querySelector('.slider-value').textContent).toBe('1.0–2.5');
    expect(formatValue(3, 1)).toBe('3');
  });

  test('RangeSliderThumbsCannotPass', () => {
    const seen = [];
    act(() => render(<RangeSlider value={[1, 2]} min={0} max={5} step={1} label="Stay" onChange={(v) => seen.push(v)} />, root));
    const [low, high] = root.querySelectorAll('input');
    low.value = '4';
    act(() => low.dispatchEvent(new Event('input', { bubbles: true })));
    high.value = '0';
    act(() => high.dispatchEvent(new Event('input', { bubbles: true })));
    expect(seen).toEqual([
      [2, 2],
      [1, 1],
    ]);
  });

  test('ColorWellShowsUpperCaseHex', () => {
    act(() => render(<ColorWell value={0x0b211e} label="Shadow" onChange={() => {}} />, root));
    expect(root.querySelector('.color-text').textContent).toBe('#0B211E');
  });

  test.each([
    [{ left: 100, top: 50, bottom: 66 }, 800, 600, { left: 90, top: 72 }],
    [{ left: 4, top: 50, bottom: 66 }, 800, 600, { left: 8, top: 72 }],
    [{ left: 700, top: 500, bottom: 530 }, 800, 600, { left: 552, bottom: 106 }],
  ])('TooltipBesideButton %j', (button, width, height, place) => {
    expect(tooltipPlace(button, width, height)).toEqual(place);
  });
});

describe('Containers', () => {
  test('SectionCardTitleCollapsesAndOpensTheCard', () => {
    act(() => render(<SectionCard title="Habits" note="Only some koi.">row</SectionCard>, root));
    const title = root.querySelector('.card-title');
    expect(root.querySelector('.card').textContent).toBe('row');
    act(() => title.click());
    expect(root.querySelector('.card')).toBeNull();
    expect(root.querySelector('.notice')).toBeNull();
    act(() => title.click());
    expect(root.querySelector('.card')).not.toBeNull();
  });

  test('ExpanderAndDisclosureStartClosed', () => {
    act(() =>
      render(
        <>
          <Expander title="Every setting">rows</Expander>
          <Disclosure title="Wake">inner</Disclosure>
        </>,
        root,
      ),
    );
    expect(root.querySelector('.expander-state').textContent).toBe('Show');
    expect(root.textContent).not.toContain('rows');
    expect(root.textContent).not.toContain('inner');
    act(() => root.querySelector('.expander').click());
    act(() => root.querySelector('.disclosure-title').click());
    expect(root.querySelector('.expander-state').textContent).toBe('Hide');
    expect(root.textContent).toContain('rows');
    expect(root.textContent).toContain('inner');
  });
});
