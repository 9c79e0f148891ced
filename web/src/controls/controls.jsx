// The shared controls every section is built from.
import { useRef, useState } from 'preact/hooks';
import { Icon } from '../shell/icons.jsx';
import { TINTS } from '../shell/sections.js';
import { startDrag } from '../bridge/client.js';

export function TintTile({ tint, icon, large = false }) {
  const [top, bottom] = TINTS[tint] ?? TINTS.gray;
  return (
    <span
      class={large ? 'tile tile-large' : 'tile'}
      style={{ background: `linear-gradient(180deg, ${top}, ${bottom})` }}
    >
      <Icon name={icon} size={large ? 20 : 15} />
    </span>
  );
}

/** A strip that moves the window when pressed. */
export function DragStrip({ class: className, children }) {
  const onMouseDown = (event) => {
    if (event.button === 0 && event.target === event.currentTarget) startDrag();
  };
  return (
    <div class={className} data-drag-region onMouseDown={onMouseDown}>
      {children}
    </div>
  );
}

export function PageFrame({ tint, icon, title, actions, children }) {
  return (
    <div class="page">
      <DragStrip class="page-drag" />
      <header class="page-header">
        <TintTile tint={tint} icon={icon} large />
        <h1 class="page-title">{title}</h1>
        {actions && <div class="page-actions">{actions}</div>}
      </header>
      <div class="page-content">{children}</div>
    </div>
  );
}

export function SectionCard({ title, hint, note, children }) {
  const [open, setOpen] = useState(true);
  return (
    <section class="card-section">
      {title && (
        <div class="card-head">
          <button type="button" class="card-title" aria-expanded={open} onClick={() => setOpen(!open)}>
            {title}
          </button>
          {hint && <span class="card-hint">{hint}</span>}
        </div>
      )}
      {open && <div class="card">{children}</div>}
      {open && note && <Notice tone="info">{note}</Notice>}
    </section>
  );
}

export function Expander({ title, children }) {
  const [open, setOpen] = useState(false);
  return (
    <section class="card-section">
      <button type="button" class="expander" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Icon name="sliders" />
        <span class="expander-title">{title}</span>
        <span class="expander-state">{open ? 'Hide' : 'Show'}</span>
      </button>
      {open && <div class="card">{children}</div>}
    </section>
  );
}

// The hint's place: its left edge 10 px left of the button's, at least 8 px
// inside the window; below the button when more than 80 px remain, else above.
export function tooltipPlace(button, windowWidth, windowHeight, width = 240) {
  const left = Math.max(8, Math.min(button.left - 10, windowWidth - width - 8));
  const below = windowHeight - button.bottom > 80;
  return below ? { left, top: button.bottom + 6 } : { left, bottom: windowHeight - button.top + 6 };
}

function HintButton({ hint }) {
  const button = useRef(null);
  const [place, setPlace] = useState(null);
  const show = () => {
    const rect = button.current.getBoundingClientRect();
    setPlace(tooltipPlace(rect, window.innerWidth, window.innerHeight));
  };
  const hide = () => setPlace(null);
  return (
    <>
      <button
        type="button"
        ref={button}
        class="hint-button"
        aria-label="More info"
        onMouseEnter={show}
        onMouseLeave={hide}
        onFocus={show}
        onBlur={hide}
      >
        <Icon name="info" size={13} />
      </button>
      {place && (
        <div class="tooltip" role="tooltip" style={place}>
          {hint}
        </div>
      )}
    </>
  );
}

export function Row({ label, hint, stacked = false, disabled = false, children }) {
  return (
    <div class={`row${stacked ? ' row-stacked' : ''}${disabled ? ' row-disabled' : ''}`}>
      <div class="row-label">
        <span>{label}</span>
        {hint && <HintButton hint={hint} />}
      </div>
      <div class="row-control">{children}</div>
    </div>
  );
}

export function Switch({ on, onChange, label, disabled = false }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on ? 'true' : 'false'}
      aria-label={label}
      class={on ? 'switch switch-on' : 'switch'}
      disabled={disabled}
      onClick={() => onChange(!on)}
    >
      <span class="switch-thumb" />
    </button>
  );
}

/** Decimals shown for a step: none for 1 or more, else min(3, −⌊log10(step)⌋). */
export function decimalsFor(step) {
  if (step >= 1) return 0;
  return Math.min(3, -Math.floor(Math.log10(step)));
}

export const formatValue = (value, step) => Number(value).toFixed(decimalsFor(step));

export function Slider({ value, min, max, step, unit, onChange, label, disabled = false }) {
  return (
    <div class="slider">
      <input
        type="range"
        aria-label={label}
        min={min}
        max={max}
        step={step}
        value={value}
        disabled={disabled}
        onInput={(event) => onChange(Number(event.currentTarget.value))}
      />
      <span class="slider-value">
        {formatValue(value, step)}
        {unit ? ` ${unit}` : ''}
      </span>
    </div>
  );
}

export function RangeSlider({ value, min, max, step, onChange, label }) {
  const [low, high] = value;
  return (
    <div class="slider range-slider">
      <input
        type="range"
        aria-label={`${label} low`}
        min={min}
        max={max}
        step={step}
        value={low}
        onInput={(event) => onChange([Math.min(Number(event.currentTarget.value), high), high])}
      />
      <input
        type="range"
        aria-label={`${label} high`}
        min={min}
        max={max}
        step={step}
        value={high}
        onInput={(event) => onChange([low, Math.max(Number(event.currentTarget.value), low)])}
      />
      <span class="slider-value">{`${formatValue(low, step)}–${formatValue(high, step)}`}</span>
    </div>
  );
}

export function Select({ value, options, onChange, label }) {
  const index = options.findIndex((option) => option.value === value);
  return (
    <select
      class="select"
      aria-label={label}
      value={String(index)}
      onChange={(event) => onChange(options[Number(event.currentTarget.value)].value)}
    >
      {options.map((option, i) => (
        <option key={i} value={String(i)}>
          {option.label}
        </option>
      ))}
    </select>
  );
}

export function Segmented({ value, options, onChange, label }) {
  return (
    <div class="segmented" role="radiogroup" aria-label={label}>
      {options.map((option) => (
        <button
          type="button"
          key={String(option.value)}
          role="radio"
          aria-checked={option.value === value ? 'true' : 'false'}
          class={option.value === value ? 'pill pill-on' : 'pill'}
          onClick={() => onChange(option.value)}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}

export const colorText = (color) => `#${(color >>> 0).toString(16).padStart(6, '0').slice(-6).toUpperCase()}`;

export function ColorWell({ value, onChange, label }) {
  const text = colorText(value);
  return (
    <label class="color-well">
      <input
        type="color"
        aria-label={label}
        value={text.toLowerCase()}
        onInput={(event) => onChange(Number.parseInt(event.currentTarget.value.slice(1), 16))}
      />
      <span class="color-text">{text}</span>
    </label>
  );
}

export function Disclosure({ title, hint, children }) {
  const [open, setOpen] = useState(false);
  return (
    <div class="disclosure">
      <div class="disclosure-head">
        <button type="button" class="disclosure-title" aria-expanded={open} onClick={() => setOpen(!open)}>
          <span class={open ? 'chevron chevron-open' : 'chevron'}>
            <Icon name="chevron" size={12} />
          </span>
          {title}
        </button>
        {hint && <HintButton hint={hint} />}
      </div>
      {open && <div class="disclosure-body">{children}</div>}
    </div>
  );
}

export function Button({ tone = 'normal', onClick, disabled = false, children }) {
  return (
    <button type="button" class={`button button-${tone}`} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

export const Badge = ({ children }) => <span class="badge">{children}</span>;

const NOTICE_ICONS = { info: 'info', warning: 'warning', success: 'check' };

export function Notice({ tone = 'info', title, hint, action, children }) {
  return (
    <div class={`notice notice-${tone}`}>
      <Icon name={NOTICE_ICONS[tone]} size={15} />
      <div class="notice-body">
        {title && <strong>{title}</strong>}
        {title && ' '}
        {children}
      </div>
      {hint && <HintButton hint={hint} />}
      {action && <div class="notice-action">{action}</div>}
    </div>
  );
}
