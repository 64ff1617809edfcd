// The product mark: a rounded square outline with a dot at its centre, on a 44 × 44 grid. The
// colour goes through `color`, so a custom property of the theme can carry it.
export function LogoMark(props: { colour: string; size?: number; strokeWidth?: number }) {
  const size = props.size ?? 40;
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 44 44"
      aria-hidden="true"
      focusable="false"
      style={{ color: props.colour }}
    >
      <rect
        x={4}
        y={4}
        width={36}
        height={36}
        rx={11}
        fill="none"
        stroke="currentColor"
        strokeWidth={props.strokeWidth ?? 3.2}
      />
      <circle cx={22} cy={22} r={6} fill="currentColor" />
    </svg>
  );
}
