// The player of a voice note in a bubble: play button, waveform, time and the shared rate chip.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Loader2, Pause, Play, RotateCw } from 'lucide-react';
import { buttonProps, cx } from '../../ui/components';
import { colourVars } from '../../ui/theme';
import { mediaObjectUrl, useHeldUrl } from '../files';
import { forgetPlayer, nextPlaybackRate, onPlaybackRate, playExclusive, playbackRate, voiceTime } from './recorder';
import { useChatTexts } from '../../i18n';
import styles from './VoiceNotePlayer.module.css';

export interface VoiceFieldsView {
  fileId?: string;
  mime?: string;
  durationMs?: number;
  waveform?: number[];
  progress?: number;
  failed?: true;
}

const BAR_W = 2.5;
const BAR_GAP = 2;

/** How many bars fit a width. */
export function barsFor(width: number): number {
  return width > 0 ? Math.max(1, Math.floor((width + BAR_GAP) / (BAR_W + BAR_GAP))) : 0;
}

/** The waveform resampled to `bars` bars, each the largest value of its bucket. */
export function resample(values: number[], bars: number): number[] {
  if (values.length <= bars) return values;
  const out: number[] = [];
  for (let i = 0; i < bars; i++) {
    const start = Math.floor((i * values.length) / bars);
    const end = Math.max(start + 1, Math.floor(((i + 1) * values.length) / bars));
    out.push(Math.max(...values.slice(start, end)));
  }
  return out;
}

/** A waveform with the played fraction coloured. */
export function Waveform(props: { values?: number[]; played: number; colour: string; rest: string; height?: number }) {
  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const height = props.height ?? 18;
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return undefined;
    setWidth(el.clientWidth);
    const ro = new ResizeObserver(() => setWidth(el.clientWidth));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const values = props.values ?? [];
  const bars = resample(values, barsFor(width));
  return (
    <div ref={box} className={styles.wave} style={{ height, gap: BAR_GAP }}>
      {values.length === 0 ? (
        <div
          className={styles.line}
          style={{ background: `linear-gradient(to right, ${props.colour} ${props.played * 100}%, ${props.rest} 0)` }}
        />
      ) : (
        bars.map((v, i) => (
          <span
            key={i}
            className={styles.bar}
            style={{
              width: BAR_W,
              height: Math.max(3, (v / 100) * height),
              background:
                bars.length > 0 && i / bars.length <= props.played && props.played > 0 ? props.colour : props.rest,
            }}
          />
        ))
      )}
    </div>
  );
}

function useRate(): number {
  const [rate, setRate] = useState(playbackRate);
  useEffect(() => onPlaybackRate(setRate), []);
  return rate;
}

/** The voice note player of a bubble. */
export function VoiceNotePlayer(props: {
  voice: VoiceFieldsView;
  incoming: boolean;
  uploading: boolean;
  onRetry?: () => void;
}) {
  const t = useChatTexts();
  const { voice, uploading } = props;
  const failed = !!voice.failed;
  const audio = useRef<HTMLAudioElement | null>(null);
  const [loading, setLoading] = useState(false);
  const [isPlaying, setPlaying] = useState(false);
  const [played, setPlayed] = useState(0);
  const [current, setCurrent] = useState(0);
  const [url, setUrl] = useState<string | null>(null);
  const rate = useRate();
  useHeldUrl(voice.fileId ?? null, url);
  // Whether the bubble still shows: a file read after it went away (another chat opened) plays nothing.
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
      const el = audio.current;
      if (!el) return;
      el.pause();
      forgetPlayer(el);
      audio.current = null;
    };
  }, []);
  const colour = props.incoming ? colourVars.brand : colourVars.sentText;
  const rest = props.incoming ? 'var(--wave-rest)' : 'var(--wave-rest-on-brand)';

  const press = async () => {
    if (uploading || failed || !voice.fileId) return;
    if (audio.current && !audio.current.paused) {
      audio.current.pause();
      return;
    }
    if (!audio.current) {
      setLoading(true);
      let src: string;
      try {
        src = await mediaObjectUrl(voice.fileId, voice.mime || 'audio/mp4');
      } catch {
        setLoading(false);
        return;
      }
      if (!shown.current) return;
      setUrl(src);
      const el = new Audio(src);
      el.preload = 'auto';
      el.addEventListener('play', () => setPlaying(true));
      el.addEventListener('pause', () => setPlaying(false));
      el.addEventListener('timeupdate', () => {
        const total = Number.isFinite(el.duration) && el.duration > 0 ? el.duration * 1000 : (voice.durationMs ?? 0);
        setCurrent(el.currentTime * 1000);
        setPlayed(total > 0 ? Math.min(1, (el.currentTime * 1000) / total) : 0);
      });
      el.addEventListener('ended', () => {
        setPlaying(false);
        setPlayed(0);
        setCurrent(0);
      });
      audio.current = el;
      setLoading(false);
    }
    await playExclusive(audio.current).catch(() => {});
  };

  const title = uploading
    ? t('common:loading')
    : failed
      ? t('voice.uploadFailedTitle')
      : isPlaying
        ? t('voice.pause')
        : t('voice.listen');
  const label = isPlaying ? t('voice.pauseLabel') : t('voice.listenLabel');
  let timeText: string;
  if (uploading) timeText = t('file.uploading', { yuzde: voice.progress ?? 0 });
  else if (failed) timeText = t('file.uploadFailed');
  else if (isPlaying) timeText = voiceTime((voice.durationMs ?? 0) - current);
  else timeText = voiceTime(voice.durationMs ?? 0);

  return (
    <div data-qa="voice-player" data-playing={isPlaying ? 'true' : 'false'} className={styles.player}>
      <span
        {...buttonProps(() => (failed && props.onRetry ? props.onRetry() : void press()), label)}
        title={title}
        data-qa="voice-play"
        className={cx(styles.play, props.incoming && styles.incoming)}
      >
        {failed ? (
          <RotateCw size={15} />
        ) : loading || uploading ? (
          <Loader2 size={15} className="spin" />
        ) : isPlaying ? (
          <Pause size={15} />
        ) : (
          <Play size={15} />
        )}
      </span>
      <div className={styles.body}>
        <Waveform values={voice.waveform} played={played} colour={colour} rest={rest} />
        <div className={styles.times}>
          <span data-qa="voice-time">{timeText}</span>
        </div>
        {uploading && (
          <div className={styles.track} style={{ background: rest }}>
            <div className={styles.progress} style={{ width: `${voice.progress ?? 0}%`, background: colour }} />
          </div>
        )}
      </div>
      {!uploading && !failed && (
        <span
          {...buttonProps(() => nextPlaybackRate(), t('voice.playbackRateAria', { kat: rate }))}
          title={t('voice.playbackRate')}
          data-qa="voice-rate"
          className={styles.rate}
          style={{ background: rest }}
        >
          {rate}x
        </span>
      )}
    </div>
  );
}
