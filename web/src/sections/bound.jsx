// Rows bound to a setting of the scene editor: they show the editor's value
// and change it through the editor.
import { useEffect, useState } from 'preact/hooks';
import { Row, Slider, Switch } from '../controls/controls.jsx';
import { Icon } from '../shell/icons.jsx';
import { useHolder } from '../holder.js';
import { nodeAt } from '../tree/tree.js';

export function useEditorValue(editor, path) {
  const [value, setValue] = useState(() => editor.get(path));
  useEffect(() => {
    setValue(editor.get(path));
    return editor.subscribe(() => setValue(editor.get(path)));
  }, [editor, path]);
  return value;
}

export function TreeSwitch({ editor, path, label, hint }) {
  const value = useEditorValue(editor, path);
  return (
    <Row label={label} hint={hint ?? nodeAt(path)?.description}>
      <Switch on={value === true} label={label} onChange={(on) => editor.set(path, on, path)} />
    </Row>
  );
}

export function TreeSlider({ editor, path, label, hint, min, max, step, unit }) {
  const value = useEditorValue(editor, path);
  const node = nodeAt(path);
  return (
    <Row label={label} hint={hint ?? node?.description} stacked>
      <Slider
        value={value ?? node?.default ?? min}
        min={min}
        max={max}
        step={step}
        unit={unit ?? node?.unit}
        label={label}
        onChange={(next) => editor.set(path, next, path)}
      />
    </Row>
  );
}

/** Undo, Redo and Reset of a page whose rows edit the scene (Reset: the given sections). */
export function EditorActions({ editor, sections }) {
  const { canUndo, canRedo } = useHolder(editor.availability);
  return (
    <>
      <button
        type="button"
        class="button button-quiet"
        title="Undo (Ctrl+Z)"
        aria-label="Undo"
        disabled={!canUndo}
        onClick={() => editor.dispatch('undo')}
      >
        <Icon name="undo" />
      </button>
      <button
        type="button"
        class="button button-quiet"
        title="Redo (Ctrl+Shift+Z)"
        aria-label="Redo"
        disabled={!canRedo}
        onClick={() => editor.dispatch('redo')}
      >
        <Icon name="redo" />
      </button>
      <button type="button" class="button button-normal" onClick={() => editor.dispatch('resetSections', { ids: sections })}>
        <Icon name="resetArrow" size={13} /> Reset
      </button>
    </>
  );
}
