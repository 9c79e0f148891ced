// Rows bound to settings of the scene editor, drawn by the kind of the
// setting, and the display of whole groups and lists of settings.
import { useEffect, useState } from 'preact/hooks';
import { ColorWell, Disclosure, Expander, Row, SectionCard, Select, Switch, formatValue } from '../controls/controls.jsx';
import { SECTIONS, TREE, nodeAt, readableKey } from '../tree/tree.js';

/** The node at a path a page binds; a missing one is the page's own fault. */
export function boundNode(path) {
  const node = nodeAt(path);
  if (!node || node === TREE) throw new Error(`No setting at ${path}`);
  return node;
}

/** The live value at `path`, read again after every change of the store. */
export function useBound(editor, path) {
  const [value, setValue] = useState(() => editor.get(path));
  useEffect(() => {
    setValue(editor.get(path));
    return editor.subscribe(() => setValue(editor.get(path)));
  }, [editor, path]);
  return value;
}

/** The text of a number setting: whole for integers, else at most 3 decimals. */
export function numberText(node, value) {
  const number = node.int ? String(Math.round(value)) : String(Number(Number(value).toFixed(3)));
  return node.unit ? `${number} ${node.unit}` : number;
}

const clamp01 = (value) => Math.min(1, Math.max(0, value));

/** A linear colour's components shown as an sRGB "#rrggbb". */
export function rgbToHex(rgb) {
  const channel = (component) => {
    const c = clamp01(Number(component) || 0);
    const encoded = c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055;
    return Math.round(encoded * 255)
      .toString(16)
      .padStart(2, '0');
  };
  return `#${rgb.map(channel).join('')}`;
}

/** A picked "#rrggbb" turned back into linear components (4 decimals). */
export function hexToRgb(text) {
  return [1, 3, 5].map((at) => {
    const v = Number.parseInt(text.slice(at, at + 2), 16) / 255;
    const linear = v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    return Math.round(linear * 10000) / 10000;
  });
}

function NumberSlider({ node, value, label, onChange }) {
  return (
    <div class="slider">
      <input
        type="range"
        aria-label={label}
        min={node.min}
        max={node.max}
        step={node.step}
        value={value}
        onInput={(event) => {
          const next = Number(event.currentTarget.value);
          onChange(node.int ? Math.round(next) : next);
        }}
      />
      <span class="slider-value">{numberText(node, value)}</span>
    </div>
  );
}

function RangeControl({ node, value, label, onChange }) {
  const [low, high] = value;
  const thumb = (which, current) => (
    <input
      type="range"
      aria-label={`${label} ${which}`}
      min={node.min}
      max={node.max}
      step={node.step}
      value={current}
      onInput={(event) => {
        const next = Number(event.currentTarget.value);
        onChange(which === 'low' ? [Math.min(next, high), high] : [low, Math.max(next, low)]);
      }}
    />
  );
  return (
    <div class="slider range-slider">
      {thumb('low', low)}
      {thumb('high', high)}
      <span class="slider-value">{`${formatValue(low, node.step)}–${formatValue(high, node.step)}`}</span>
    </div>
  );
}

function RgbWell({ value, label, onChange }) {
  const text = rgbToHex(value);
  return (
    <label class="color-well">
      <input type="color" aria-label={label} value={text} onInput={(event) => onChange(hexToRgb(event.currentTarget.value))} />
      <span class="color-text">{text.toUpperCase()}</span>
    </label>
  );
}

function indexOptions(editor, node) {
  const list = editor.get(node.of);
  const of = nodeAt(node.of);
  return (Array.isArray(list) ? list : []).map((item, position) => ({
    value: position,
    label: item?.name ?? `${of?.itemLabel ?? 'Item'} ${position + 1}`,
  }));
}

/** One row bound to the setting at `path`, drawn by the setting's kind. */
export function BoundRow({ editor, path, label, hint }) {
  const node = boundNode(path);
  const value = useBound(editor, path);
  const key = JSON.stringify(path);
  const title = label ?? node.label ?? readableKey(String(path).split('.').at(-1));
  const help = hint === undefined ? node.description : hint || undefined;
  const change = (next) => editor.set(path, next, key);
  switch (node.kind) {
    case 'bool':
      return (
        <Row label={title} hint={help}>
          <Switch on={value === true} label={title} onChange={change} />
        </Row>
      );
    case 'num':
      return (
        <Row label={title} hint={help} stacked>
          <NumberSlider node={node} value={value} label={title} onChange={change} />
        </Row>
      );
    case 'range':
      return (
        <Row label={title} hint={help} stacked>
          <RangeControl node={node} value={value} label={title} onChange={change} />
        </Row>
      );
    case 'vec2':
      return (
        <Row label={title} hint={help} stacked>
          {['X', 'Y'].map((axis, i) => (
            <NumberSlider
              key={axis}
              node={node}
              value={value[i]}
              label={axis}
              onChange={(next) => change(i === 0 ? [next, value[1]] : [value[0], next])}
            />
          ))}
        </Row>
      );
    case 'color':
      return (
        <Row label={title} hint={help}>
          <ColorWell value={value} label={title} onChange={change} />
        </Row>
      );
    case 'rgb':
      return (
        <Row label={title} hint={help}>
          <RgbWell value={value} label={title} onChange={change} />
        </Row>
      );
    case 'choice':
      return (
        <Row label={title} hint={help}>
          <Select value={value} options={node.options} label={title} onChange={change} />
        </Row>
      );
    case 'index':
      return (
        <Row label={title} hint={help}>
          <Select value={value} options={indexOptions(editor, node)} label={title} onChange={change} />
        </Row>
      );
    default:
      return null;
  }
}

const isList = (node) => node.kind === 'list' || node.kind === 'collection';
const shown = (node, path, excluded) => !excluded.has(path) && !(node.kind === 'text');

function hasRows(node, value, path, excluded) {
  if (!shown(node, path, excluded)) return false;
  if (node.kind === 'group') {
    return Object.entries(node.children).some(([key, child]) => hasRows(child, value?.[key], `${path}.${key}`, excluded));
  }
  return true;
}

/** A group's leaves as rows, then its groups and lists as closed disclosures. */
export function GroupDisplay({ editor, path, excluded = new Set() }) {
  const node = boundNode(path);
  const value = useBound(editor, path);
  if (isList(node)) return <ListDisplay editor={editor} path={path} excluded={excluded} />;
  if (!hasRows(node, value, path, excluded)) return null;
  const entries = Object.entries(node.children).map(([key, child]) => [key, child, `${path}.${key}`]);
  const leaves = entries.filter(([, child, at]) => child.kind !== 'group' && !isList(child) && shown(child, at, excluded));
  const nested = entries.filter(
    ([key, child, at]) => (child.kind === 'group' || isList(child)) && hasRows(child, value?.[key], at, excluded),
  );
  return (
    <>
      {leaves.map(([, , at]) => (
        <BoundRow key={at} editor={editor} path={at} />
      ))}
      {nested.map(([key, child, at]) => (
        <Disclosure key={at} title={child.label ?? readableKey(key)}>
          {child.kind === 'group' ? (
            <GroupDisplay editor={editor} path={at} excluded={excluded} />
          ) : (
            <ListDisplay editor={editor} path={at} excluded={excluded} />
          )}
        </Disclosure>
      ))}
    </>
  );
}

/** One closed disclosure per item; a collection only as many as its count says. */
export function ListDisplay({ editor, path, excluded = new Set() }) {
  const node = boundNode(path);
  const list = useBound(editor, path);
  const count = useBound(editor, node.countFrom ?? path);
  const items = Array.isArray(list) ? list : [];
  const visible = node.kind === 'collection' && node.countFrom ? Math.min(items.length, Math.max(0, Math.round(count))) : items.length;
  if (visible === 0) return <div class="row-hint">None</div>;
  return items.slice(0, visible).map((item, position) => (
    <Disclosure key={position} title={item?.name ?? `${node.itemLabel} ${position + 1}`}>
      {node.item.kind === 'group' ? (
        <GroupDisplay editor={editor} path={`${path}.${position}`} excluded={excluded} />
      ) : isList(node.item) ? (
        <ListDisplay editor={editor} path={`${path}.${position}`} excluded={excluded} />
      ) : (
        <BoundRow editor={editor} path={`${path}.${position}`} />
      )}
    </Disclosure>
  ));
}

const sectionTitle = (id) => SECTIONS.find((section) => section.id === id)?.title ?? readableKey(id);

/** "Every setting": each of the page's sections under its heading, without the paths shown above. */
export function EverySetting({ editor, sections, excluded = [] }) {
  const left = new Set(excluded);
  return (
    <Expander title="Every setting">
      {sections.map(({ path, title }) => (
        <div key={path} class="every-setting">
          <h3 class="every-setting-title">{title ?? sectionTitle(path)}</h3>
          <GroupDisplay editor={editor} path={path} excluded={left} />
        </div>
      ))}
    </Expander>
  );
}

/** A palette list: a select of its palettes, then one row per colour key of the chosen one. */
export function PalettePicker({ editor, title = 'Colors', path, colors }) {
  const palettes = useBound(editor, path);
  const count = Array.isArray(palettes) ? palettes.length : 0;
  const [chosen, choose] = useState(0);
  const position = Math.min(chosen, Math.max(0, count - 1));
  const options = Array.from({ length: count }, (_, i) => ({ value: i, label: `Palette ${i + 1}` }));
  return (
    <SectionCard title={title}>
      <Row label="Palette">
        <Select value={position} options={options} label="Palette" onChange={choose} />
      </Row>
      {count > 0 &&
        colors.map(([label, key]) => <BoundRow key={key} editor={editor} path={`${path}.${position}.${key}`} label={label} />)}
    </SectionCard>
  );
}
