// The time-of-day tiles and the other-themes tiles: radio groups of icon
// tiles; choosing one sends the theme.
import { Icon } from '../shell/icons.jsx';
import { OTHER_THEMES, TIMES_OF_DAY } from './options.js';

function Tiles({ label, options, theme, disabled, onChoose }) {
  return (
    <div class="theme-tiles" role="radiogroup" aria-label={label}>
      {options.map((option) => {
        const chosen = option.value === theme;
        return (
          <button
            type="button"
            key={option.value}
            role="radio"
            aria-checked={chosen ? 'true' : 'false'}
            aria-label={option.label}
            class={chosen ? 'theme-tile theme-tile-on' : 'theme-tile'}
            disabled={disabled}
            onClick={() => onChoose(option.value)}
          >
            <Icon name={option.icon} size={22} />
            <span>{option.tile}</span>
          </button>
        );
      })}
    </div>
  );
}

export const TimeTiles = (props) => <Tiles label="Time of day" options={TIMES_OF_DAY} {...props} />;
export const OtherThemeTiles = (props) => <Tiles label="Other themes" options={OTHER_THEMES} {...props} />;
