import { afterEach, describe, expect, test } from 'vitest';
import { setTransport } from '../../src/bridge/client.js';
import { createEditor } from '../../src/editor/editor.js';
import { fakeTransport } from './fake.js';

afterEach(() => setTransport(null));

describe('Editor', () => {
  test('ValuesAreTheDefaultsUntilEdited', () => {
    const editor = createEditor();
    expect(editor.get('koi.initialCount')).toBe(14);
    let notified = 0;
    editor.subscribe(() => (notified += 1));
    editor.set('koi.initialCount', 20);
    expect(editor.get('koi.initialCount')).toBe(20);
    expect(notified).toBe(1);
  });

  test('ResetOfASectionKeepsTheOthers', () => {
    const editor = createEditor();
    editor.set('koi.initialCount', 20);
    editor.set('koi-life.hunger.enabled', false);
    editor.set('visitors.enabled', false);
    editor.dispatch('resetSections', { ids: ['koi-life'] });
    expect(editor.get('koi-life.hunger.enabled')).toBe(true);
    expect(editor.get('koi.initialCount')).toBe(20);
    expect(editor.get('visitors.enabled')).toBe(false);
    editor.dispatch('resetAll');
    expect(editor.get('koi.initialCount')).toBe(14);
  });

  test('RainSendsTheRain', () => {
    const transport = fakeTransport();
    setTransport(transport);
    const editor = createEditor();
    editor.dispatch('setRain', { on: true });
    expect(transport.calls).toEqual([{ command: 'set_pond_rain', args: { on: true } }]);
    expect(editor.snapshot().rain).toBe(true);
  });
});

describe('EditorReaders', () => {
  test('AListValueIsANewObjectOnlyWhenItChanged', () => {
    const editor = createEditor();
    const before = editor.get('koi.regularLength');
    editor.set('koi.initialCount', 20);
    expect(editor.get('koi.regularLength')).toBe(before);
    editor.set('koi.regularLength', [30, 50]);
    const after = editor.get('koi.regularLength');
    expect(after).not.toBe(before);
    expect(after).toEqual([30, 50]);
    expect(before).toEqual([27, 40]);
  });
});
