// Updates: the running version, the update control and the release notes.
import { useEffect, useRef, useState } from 'preact/hooks';
import { appVersion, getDistribution, invoke } from '../bridge/client.js';
import { refreshUpdateReady, updateReady } from '../bridge/update.js';
import { useHolder } from '../holder.js';
import { Badge, Button, Notice } from '../controls/controls.jsx';
import { Icon } from '../shell/icons.jsx';
import { DisplaysIllustration } from './illustration.jsx';
import { longDate, RELEASES } from './releases.js';

const UP_TO_DATE = 'Quorel is up to date.';

// Where the next version comes from when Quorel does not update itself.
const ELSEWHERE = {
  store: 'Updates come from your package manager.',
  source: 'This copy was built from source: build a newer version to update it.',
};

export function useAppVersion() {
  const [version, setVersion] = useState(null);
  useEffect(() => {
    let shown = true;
    appVersion().then(
      (text) => shown && setVersion(text),
      () => {},
    );
    return () => {
      shown = false;
    };
  }, []);
  return version;
}

function useDistribution() {
  const [distribution, setDistribution] = useState(null);
  useEffect(() => {
    let shown = true;
    getDistribution().then((value) => shown && setDistribution(value));
    return () => {
      shown = false;
    };
  }, []);
  return distribution;
}

// The readiness is followed by the sidebar, which is always shown.
function UpdateControl() {
  const ready = useHolder(updateReady);
  const [status, setStatus] = useState(UP_TO_DATE);
  const [checking, setChecking] = useState(false);
  const check = () => {
    setChecking(true);
    setStatus('Checking…');
    invoke('check_for_update')
      .then(
        (result) => {
          updateReady.set(result?.ready ?? null);
          setStatus(UP_TO_DATE);
        },
        (error) => setStatus(String(error)),
      )
      .finally(() => setChecking(false));
  };
  // A failed install loses the held update: show why, and ask what is held now.
  const install = () =>
    invoke('install_update').catch((error) => {
      setStatus(String(error));
      return refreshUpdateReady();
    });
  if (ready) {
    return (
      <div class="update-control">
        <span class="update-dot" />
        <span class="update-status">{`Version ${ready} is ready to install`}</span>
        <Button tone="primary" onClick={install}>
          Restart to Update
        </Button>
      </div>
    );
  }
  return (
    <div class="update-control">
      <span class="update-status" role="status">
        {status}
      </span>
      <Button disabled={checking} onClick={check}>
        Check for Updates…
      </Button>
    </div>
  );
}

const KINDS = [
  ['new', 'New', 'sparkle', '#1f8a4c'],
  ['improved', 'Improved', 'arrowUpCircle', '#2453d6'],
  ['fixed', 'Fixed', 'checkCircle', '#b8590b'],
];

// A looping note video: only its metadata loads at first, it plays only
// while some of it is on screen, and its poster (the PNG beside it) shows
// until then.
export function NoteVideo({ src }) {
  const video = useRef(null);
  useEffect(() => {
    const element = video.current;
    const observer = new IntersectionObserver((entries) => {
      const seen = entries.some((entry) => entry.isIntersecting);
      if (seen) element.play()?.catch?.(() => {});
      else element.pause();
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return (
    <video
      ref={video}
      class="note-video"
      src={src}
      poster={src.replace(/\.webm$/, '.png')}
      loop
      muted
      playsInline
      preload="metadata"
    />
  );
}

function HighlightVisual({ highlight }) {
  if (highlight.visual === 'scenes') {
    return (
      <div class="highlight-scenes">
        <figure class="highlight-wide">
          <img src="/media/scenes/lotus-canopy.svg" alt="" />
          <figcaption>Lotus Grove</figcaption>
        </figure>
        <figure>
          <img src="/media/scenes/autumn-pond.svg" alt="" />
          <figcaption>Maple</figcaption>
        </figure>
        <figure>
          <img src="/media/scenes/sky-pool.svg" alt="" />
          <figcaption>Lagoon</figcaption>
        </figure>
      </div>
    );
  }
  if (highlight.visual === 'span') return <DisplaysIllustration span large />;
  if (highlight.visual === 'picture') return <img class="highlight-picture" src={highlight.picture} alt="" />;
  if (highlight.visual === 'video') return <NoteVideo src={highlight.video} />;
  return null;
}

function Release({ release, running }) {
  return (
    <article class="release">
      <header class="release-head">
        <h2 class="heading">{`Version ${release.version}`}</h2>
        <span class="release-date">{longDate(release.date)}</span>
        {release.version === running && <Badge>This version</Badge>}
      </header>
      {release.short ? (
        <ul class="card release-items">
          {KINDS.flatMap(([kind, , icon, color]) =>
            (release[kind] ?? []).map((item) => (
              <li key={item} class="release-item">
                <span style={{ color }}>
                  <Icon name={icon} size={13} />
                </span>
                {item}
              </li>
            )),
          )}
        </ul>
      ) : (
        <div class="release-groups">
          {KINDS.filter(([kind]) => release[kind]?.length).map(([kind, title, icon, color]) => (
            <section key={kind} class="release-group">
              <h3 class="release-kind" style={{ color }}>
                <Icon name={icon} size={13} />
                {title}
                <span class="release-rule" />
              </h3>
              {kind === 'new' &&
                (release.highlights ?? []).map((highlight) => (
                  <div key={highlight.title} class="card highlight">
                    <strong>{highlight.title}</strong>
                    <p>{highlight.text}</p>
                    <HighlightVisual highlight={highlight} />
                  </div>
                ))}
              <ul class="card release-items release-bullets">
                {release[kind].map((item) => (
                  <li key={item}>{item}</li>
                ))}
              </ul>
            </section>
          ))}
        </div>
      )}
    </article>
  );
}

export function Updates() {
  const version = useAppVersion();
  const distribution = useDistribution();
  return (
    <>
      <div class="card app-card">
        <div class="app-card-top">
          <img src="/icon.svg" alt="" width="56" height="56" />
          <div>
            <div class="app-card-name">Quorel</div>
            <div class="app-card-version">{`Version ${version ?? ''}`}</div>
          </div>
        </div>
        <div class="app-card-bottom">
          {distribution === 'direct' ? <UpdateControl /> : distribution && ELSEWHERE[distribution]}
        </div>
      </div>
      {distribution === 'direct' && (
        <Notice tone="info" icon="calendar">
          Quorel checks daily and installs updates when you restart it.
        </Notice>
      )}
      {RELEASES.map((release) => (
        <Release key={release.version} release={release} running={version} />
      ))}
    </>
  );
}
Updates.atOnce = true;
