// Scenes: the scene cards, and the plants' layout and cover.
import { useEffect, useState } from 'preact/hooks';
import { invoke, updatePrefs } from '../bridge/client.js';
import { Button, Notice, Row, SectionCard, Slider } from '../controls/controls.jsx';
import { Icon } from '../shell/icons.jsx';

const PICTURED = new Set(['koi-pond', 'autumn-pond', 'lotus-canopy', 'sky-pool', 'span-sky']);
export const scenePicture = (id) => (PICTURED.has(id) ? `/media/scenes/${id}.svg` : null);

const MAX_SEED = 2147483647;

/** A uniformly random seed from 1 to 2,147,483,647 other than `current`. */
export function newSeed(current, random = Math.random) {
  let seed;
  do seed = 1 + Math.floor(random() * MAX_SEED);
  while (seed === current);
  return seed;
}

function SceneCard({ scene, chosen }) {
  const picture = scenePicture(scene.id);
  return (
    <button
      type="button"
      role="radio"
      aria-checked={chosen ? 'true' : 'false'}
      class={chosen ? 'scene-card scene-card-on' : 'scene-card'}
      onClick={() => updatePrefs({ pondScene: scene.id })}
    >
      {picture ? (
        <img class="scene-picture" src={picture} alt="" />
      ) : (
        <span class="scene-picture scene-picture-plain" />
      )}
      {chosen && (
        <span class="scene-check">
          <Icon name="check" size={12} />
        </span>
      )}
      <span class="scene-name">{scene.name}</span>
      <span class="scene-description">{scene.description}</span>
    </button>
  );
}

export function Scenes({ prefs }) {
  const [scenes, setScenes] = useState([]);
  useEffect(() => {
    let shown = true;
    invoke('list_scenes').then(
      (list) => shown && Array.isArray(list) && setScenes(list),
      () => {},
    );
    return () => {
      shown = false;
    };
  }, []);
  const layout = prefs.plantLayout ?? 0;
  const amount = prefs.plantAmount ?? 1;
  return (
    <>
      <h2 class="heading">Scene</h2>
      <div class="scene-grid" role="radiogroup" aria-label="Scene">
        {scenes.map((scene) => (
          <SceneCard key={scene.id} scene={scene} chosen={scene.id === prefs.pondScene} />
        ))}
      </div>
      <Notice tone="info">Every scene follows your theme, from dawn to night.</Notice>
      <SectionCard title="Plants">
        <Row
          label="Layout"
          hint={
            layout === 0
              ? "The pond's own layout. Shuffle grows the plants somewhere new."
              : "Shuffle again for another, or go back to the pond's own."
          }
        >
          <div class="buttons">
            {layout !== 0 && <Button onClick={() => updatePrefs({ plantLayout: 0 })}>Original</Button>}
            <Button onClick={() => updatePrefs({ plantLayout: newSeed(layout) })}>Shuffle</Button>
          </div>
        </Row>
        <Row label="Plant cover" hint="How much of the pond the lotus and duckweed cover." stacked>
          <div class="slider">
            <input
              type="range"
              aria-label="Plant cover"
              min={0.3}
              max={1.5}
              step={0.05}
              value={amount}
              onInput={(event) => updatePrefs({ plantAmount: Number(event.currentTarget.value) })}
            />
            <span class="slider-value">{`${Math.round(amount * 100)}%`}</span>
          </div>
        </Row>
      </SectionCard>
    </>
  );
}
