// A laptop beside a big display on a stand: in span mode one pond runs across
// both screens over a dashed outline of the shared pond, in separate mode each
// screen has its own. The large form carries captions and an arrow.
export function DisplaysIllustration({ span, large = false }) {
  const id = span ? 'span' : 'separate';
  return (
    <svg
      class={large ? 'illustration illustration-large' : 'illustration'}
      viewBox={large ? '0 0 240 130' : '0 0 240 110'}
      role="img"
      aria-label={span ? 'One pond across a laptop and a big display' : 'A pond on each display'}
    >
      <defs>
        <linearGradient id={`water-${id}`} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stop-color="#5fb7c4" />
          <stop offset="1" stop-color="#2d6f80" />
        </linearGradient>
      </defs>
      {span && (
        <rect x="14" y="8" width="214" height="72" rx="6" fill="none" stroke="#2d6f80" stroke-dasharray="4 3" />
      )}
      <rect x="20" y="44" width="74" height="46" rx="3" fill="#2b2b2e" />
      <rect x="24" y="48" width="66" height="38" fill={`url(#water-${id})`} />
      <rect x="12" y="90" width="90" height="5" rx="2" fill="#9a9aa0" />
      <rect x="110" y="14" width="112" height="70" rx="3" fill="#2b2b2e" />
      <rect x="114" y="18" width="104" height="62" fill={`url(#water-${id})`} />
      <rect x="160" y="84" width="12" height="12" fill="#9a9aa0" />
      <rect x="146" y="96" width="40" height="4" rx="2" fill="#9a9aa0" />
      {span ? (
        <path d="M30 74c30-8 60 8 90-6s60-14 90-4" fill="none" stroke="#f29b38" stroke-width="3" stroke-linecap="round" />
      ) : (
        <>
          <path d="M32 70c12-6 26 4 40-2" fill="none" stroke="#f29b38" stroke-width="3" stroke-linecap="round" />
          <path d="M128 54c20-8 40 6 70-4" fill="none" stroke="#f29b38" stroke-width="3" stroke-linecap="round" />
        </>
      )}
      {large && (
        <>
          <path d="M70 56c20-24 50-30 70-24" fill="none" stroke="#555" stroke-dasharray="3 3" marker-end="" />
          <path d="M136 28l6 4-7 3" fill="none" stroke="#555" />
          <text x="57" y="118" text-anchor="middle" font-size="10" fill="#555">
            Laptop
          </text>
          <text x="166" y="118" text-anchor="middle" font-size="10" fill="#555">
            Big display
          </text>
        </>
      )}
    </svg>
  );
}
