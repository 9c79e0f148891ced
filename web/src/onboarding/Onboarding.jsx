// The first-run tour: five steps that choose how the theme changes, when the
// pond rests and whether it opens at login, then mark the tour as done.
import { useEffect, useState } from 'preact/hooks';
import { closeWindow, updatePrefs } from '../bridge/client.js';
import { prefs as prefsHolder } from '../bridge/prefs.js';
import { Button, DragStrip } from '../controls/controls.jsx';
import { useHolder } from '../holder.js';
import { Icon } from '../shell/icons.jsx';
import { PAUSE_MODES } from '../sections/options.js';
import { TimeTiles } from '../sections/ThemeTiles.jsx';

export const STEPS = ['welcome', 'theme', 'pause', 'hello', 'login'];

const THEME_CHOICES = [
  { value: 'auto', label: 'With the clock', description: 'Dawn, day, golden hour, dusk and night, as your day goes.' },
  { value: 'system', label: 'With light and dark mode', description: 'Day in light mode, night in dark mode.' },
  { value: 'fixed', label: 'Keep one time of day', description: 'Pick the light you like and keep it.' },
];

const LOGIN_CHOICES = [
  {
    value: true,
    label: 'Open at login',
    description: 'Quorel starts with your computer, so the pond is always there.',
  },
  { value: false, label: 'Only when I open it', description: 'Start Quorel yourself from the applications menu.' },
];

const themeChoice = (theme) => (theme === 'auto' || theme === 'system' ? theme : 'fixed');

/** Marks the tour as done without waiting for the answer, then closes the window. */
export function finish() {
  updatePrefs({ onboarded: true });
  closeWindow();
}

function RadioList({ label, choices, chosen, onChoose }) {
  return (
    <div class="card radio-list" role="radiogroup" aria-label={label}>
      {choices.map((choice) => {
        const on = choice.value === chosen;
        return (
          <button
            type="button"
            key={String(choice.value)}
            role="radio"
            aria-checked={on ? 'true' : 'false'}
            class="radio-row"
            onClick={() => onChoose(choice.value)}
          >
            <span class="radio-text">
              <span class="radio-label">{choice.label}</span>
              <span class="radio-description">{choice.description}</span>
            </span>
            {on && (
              <span class="radio-check">
                <Icon name="check" size={14} />
              </span>
            )}
          </button>
        );
      })}
    </div>
  );
}

// Each video shows its poster, a frame of its own, until it plays, and for
// good where it cannot (a web view without the codec): no card stays empty.
const HELLO = [
  { video: 'click', caption: <><Icon name="pointer" size={13} /> Click</>, text: 'The koi swim over to see.' },
  {
    video: 'feed',
    caption: (
      <>
        <kbd>Alt</kbd> + <Icon name="pointer" size={13} /> click
      </>
    ),
    text: 'Drops a handful of food.',
  },
  { picture: '/media/onboarding/tray.svg', caption: 'System tray', text: 'Theme, pause, and settings.' },
  { video: 'visitors', caption: 'Visitors', text: 'Now and then, someone drops by.' },
];

function Step({ step, prefs }) {
  switch (step) {
    case 'welcome':
      return (
        <img class="welcome-picture" src="/media/onboarding/welcome.svg" alt="Koi swimming among lotus leaves" />
      );
    case 'theme': {
      const choice = themeChoice(prefs.theme);
      return (
        <>
          <RadioList
            label="Light"
            choices={THEME_CHOICES}
            chosen={choice}
            onChoose={(value) => updatePrefs({ theme: value === 'fixed' ? 'day' : value })}
          />
          {choice === 'fixed' && (
            <div class="onboarding-tiles">
              <TimeTiles theme={prefs.theme} onChoose={(value) => updatePrefs({ theme: value })} />
            </div>
          )}
        </>
      );
    }
    case 'pause':
      return (
        <RadioList
          label="Pause"
          choices={PAUSE_MODES}
          chosen={prefs.pauseMode}
          onChoose={(value) => updatePrefs({ pauseMode: value })}
        />
      );
    case 'hello':
      return (
        <div class="hello-grid">
          {HELLO.map((card) => (
            <div key={card.text} class="hello-card">
              {card.video ? (
                <video
                  src={`/media/onboarding/${card.video}.webm`}
                  poster={`/media/onboarding/${card.video}.png`}
                  autoplay
                  loop
                  muted
                  playsInline
                />
              ) : (
                <img src={card.picture} alt="" />
              )}
              <strong>{card.caption}</strong>
              <span>{card.text}</span>
            </div>
          ))}
        </div>
      );
    default:
      return (
        <RadioList
          label="Open at login"
          choices={LOGIN_CHOICES}
          chosen={prefs.launchAtLogin === true}
          onChoose={(value) => updatePrefs({ launchAtLogin: value })}
        />
      );
  }
}

const TEXTS = {
  welcome: [
    'A koi pond on your desktop',
    'Quorel lives behind your windows. The koi swim, the light changes through the day, and the pond rests while you work.',
  ],
  theme: ['How should the theme change?', 'The pond changes as you pick. Theme in the system tray changes it later.'],
  pause: ['When should the pond rest?', 'Resting saves power. It always rests while the screen is locked or asleep.'],
  hello: ['Say hello', 'A few things to try. The rest is in Settings, from the fish in the system tray.'],
  login: ['Open Quorel at login?', 'You can change this later in Settings, or from the fish in the system tray.'],
};

export function Onboarding() {
  const prefs = useHolder(prefsHolder);
  const [position, setPosition] = useState(0);

  useEffect(() => {
    const onKeyDown = (event) => {
      if (event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 'w') {
        event.preventDefault();
        finish();
      }
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, []);

  if (!prefs) return null;
  const step = STEPS[position];
  const [title, lede] = TEXTS[step];
  const last = position === STEPS.length - 1;
  return (
    <div class="onboarding">
      <DragStrip class="onboarding-head">
        <div class="step-dots" role="group" aria-label={`Step ${position + 1} of ${STEPS.length}`}>
          {STEPS.map((id, i) => (
            <span key={id} class={i === position ? 'step-dot step-dot-on' : 'step-dot'} />
          ))}
        </div>
      </DragStrip>
      <div class="onboarding-step" data-step={step}>
        <h1 class="onboarding-title">{title}</h1>
        <p class="onboarding-lede">{lede}</p>
        <div class="onboarding-content">
          <Step step={step} prefs={prefs} />
        </div>
        <div class="onboarding-buttons">
          {step === 'welcome' ? (
            <Button tone="primary wide" onClick={() => setPosition(1)}>
              Get started
            </Button>
          ) : (
            <>
              <Button onClick={() => setPosition(position - 1)}>Back</Button>
              <Button tone="primary" onClick={() => (last ? finish() : setPosition(position + 1))}>
                {last ? 'Finish' : 'Next'}
              </Button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
