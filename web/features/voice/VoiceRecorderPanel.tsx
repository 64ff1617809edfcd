// The recorder that takes the place of the composer's field row: live bars and time while
// recording, then a preview that plays, and sending or discarding it.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Pause, Play, SendHorizontal, Square, Trash2 } from 'lucide-react';
import { buttonProps, cx } from '../../ui/components';
import { colourVars } from '../../ui/theme';
import { showToast } from '../../store';
import { sendVoice } from '../files';
import { isSessionEnded } from '../../session';
import {
  VOICE_MAX_MS,
  forgetPlayer,
  playExclusive,
  startVoiceRecorder,
  voiceFileOf,
  voiceRecorderReducer,
  voiceTime,
  type RecorderPhase,
  type VoiceRecorder,
  type VoiceRecording,
} from './recorder';
import { Waveform } from './VoiceNotePlayer';
import styles from './VoiceRecorderPanel.module.css';

const LIVE_BARS = 32;
const TOO_SHORT_SHOWN_MS = 900;

const isPermissionRefusal = (error: unknown) =>
  error instanceof DOMException && (error.name === 'NotAllowedError' || error.name === 'SecurityError');

export function VoiceRecorderPanel(props: {
  convId: string;
  callActive: boolean;
  onClose: () => void;
  onPermissionDenied: () => void;
  onError: () => void;
}) {
  const { t } = useTranslation('chat');
  const [phase, setPhase] = useState<RecorderPhase | 'tooshort'>('idle');
  const [bars, setBars] = useState<number[]>(() => new Array<number>(LIVE_BARS).fill(4));
  const [elapsed, setElapsed] = useState(0);
  const [result, setResult] = useState<VoiceRecording | null>(null);
  const [playing, setPlaying] = useState(false);
  const [played, setPlayed] = useState(0);
  // A recording in the engine's own format is converted as soon as it is there; sending waits for it.
  const [converting, setConverting] = useState<number | null>(null);
  const [sending, setSending] = useState(false);
  const converted = useRef<Promise<File> | null>(null);
  // Stops the native conversion when the note is deleted or the panel closes before it ends.
  const conversion = useRef<AbortController | null>(null);
  const recorder = useRef<VoiceRecorder | null>(null);
  const preview = useRef<HTMLAudioElement | null>(null);
  const closed = useRef(false);
  // Set by the user's delete: a note still converting after "send" is then never sent.
  const discarded = useRef(false);
  const phaseRef = useRef<RecorderPhase | 'tooshort'>('idle');
  phaseRef.current = phase;
  const latest = useRef(props);
  latest.current = props;
  const resultRef = useRef<VoiceRecording | null>(null);
  resultRef.current = result;

  // Stops the recorder and the preview and releases the preview URL.
  const dispose = () => {
    conversion.current?.abort();
    conversion.current = null;
    recorder.current?.cancel();
    recorder.current = null;
    if (preview.current) {
      preview.current.pause();
      forgetPlayer(preview.current);
    }
    if (resultRef.current) URL.revokeObjectURL(resultRef.current.previewUrl);
  };

  const discard = () => {
    discarded.current = true;
    close();
  };

  // The panel closes once.
  const close = () => {
    if (closed.current) return;
    closed.current = true;
    dispose();
    latest.current.onClose();
  };

  const finish = (kind: 'stop' | 'interrupt' | 'tick') => {
    const rec = recorder.current;
    if (!rec || phaseRef.current !== 'recording') return;
    const step = voiceRecorderReducer('recording', { type: kind, elapsedMs: Date.now() - rec.startedAt });
    if (step.effect === 'too-short') {
      rec.cancel();
      recorder.current = null;
      setPhase('tooshort');
      setTimeout(close, TOO_SHORT_SHOWN_MS);
      return;
    }
    if (step.phase !== 'preview') return;
    setPhase('preview');
    rec.stop().then(
      (r) => {
        recorder.current = null;
        if (closed.current) {
          URL.revokeObjectURL(r.previewUrl);
          return;
        }
        if (r.needsConversion) {
          setConverting(0);
          conversion.current = new AbortController();
          converted.current = voiceFileOf(
            r,
            (percent) => !closed.current && setConverting(percent),
            conversion.current.signal,
          );
          converted.current.then(
            () => !closed.current && setConverting(null),
            () => {},
          );
        }
        setResult(r);
      },
      () => {
        showToast(t('voice.prepareFailed'));
        close();
      },
    );
  };

  useEffect(() => {
    let live = true;
    closed.current = false;
    startVoiceRecorder((level) => {
      if (live) setBars((b) => [...b.slice(1), Math.round(4 + level * 96)]);
    }).then(
      (rec) => {
        if (!live || closed.current) {
          rec.cancel();
          return;
        }
        recorder.current = rec;
        setPhase('recording');
      },
      (error) => {
        if (isPermissionRefusal(error)) latest.current.onPermissionDenied();
        else latest.current.onError();
        close();
      },
    );
    return () => {
      live = false;
      closed.current = true;
      dispose();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (phase !== 'recording') return undefined;
    const timer = setInterval(() => {
      const rec = recorder.current;
      if (!rec) return;
      const ms = Date.now() - rec.startedAt;
      setElapsed(ms);
      if (ms >= VOICE_MAX_MS) finish('tick');
    }, 200);
    return () => clearInterval(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [phase]);

  useEffect(() => {
    if (props.callActive) finish('interrupt');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.callActive]);

  const togglePreview = () => {
    if (!result) return;
    if (!preview.current) {
      const el = new Audio(result.previewUrl);
      el.addEventListener('play', () => setPlaying(true));
      el.addEventListener('pause', () => setPlaying(false));
      el.addEventListener('ended', () => {
        setPlaying(false);
        setPlayed(0);
      });
      el.addEventListener('timeupdate', () =>
        setPlayed(result.durationMs > 0 ? Math.min(1, (el.currentTime * 1000) / result.durationMs) : 0),
      );
      preview.current = el;
    }
    if (preview.current.paused) void playExclusive(preview.current).catch(() => {});
    else preview.current.pause();
  };

  const send = () => {
    if (!result || sending) return;
    preview.current?.pause();
    const fields = { durationMs: result.durationMs, waveform: result.waveform };
    const convId = props.convId;
    if (!converted.current) {
      sendVoice(result.file, fields, convId);
      close();
      return;
    }
    setSending(true);
    converted.current.then(
      (file) => {
        if (!discarded.current) sendVoice(file, fields, convId);
        close();
      },
      (error) => {
        // A note of a session that has ended, or one the user deleted, is dropped without a word.
        if (!isSessionEnded(error) && !closed.current) showToast(t('voice.prepareFailed'));
        close();
      },
    );
  };

  const remaining = VOICE_MAX_MS - elapsed;
  return (
    <div data-qa="voice-recorder" data-phase={phase} className={styles.recorder}>
      <span
        {...buttonProps(discard, phase === 'preview' ? t('voice.deleteRecording') : t('voice.cancelRecording'))}
        title={phase === 'preview' ? t('voice.deleteRecording') : t('voice.cancelRecording')}
        data-qa="voice-cancel"
        className={styles.cancel}
      >
        <Trash2 size={17} />
      </span>
      {phase === 'tooshort' ? (
        <span data-qa="voice-too-short" className={styles.tooShort}>
          {t('voice.tooShort')}
        </span>
      ) : phase === 'preview' ? (
        <>
          <span
            {...buttonProps(togglePreview, playing ? t('voice.pause') : t('voice.listen'))}
            title={playing ? t('voice.pause') : t('voice.listen')}
            data-qa="voice-preview-play"
            className={styles.previewPlay}
          >
            {playing ? <Pause size={15} /> : <Play size={15} />}
          </span>
          <Waveform
            values={result?.waveform}
            played={played}
            colour={colourVars.brand}
            rest={colourVars.border}
            height={20}
          />
          <span data-qa="voice-preview-time" className={styles.time}>
            {sending && converting !== null
              ? t('voice.preparing', { yuzde: converting })
              : voiceTime(result?.durationMs ?? elapsed)}
          </span>
          <span
            {...buttonProps(send, t('voice.sendVoice'))}
            title={t('voice.sendVoice')}
            data-qa="voice-send"
            className={cx(styles.send, result && !sending && styles.ready)}
          >
            <SendHorizontal size={16} />
          </span>
        </>
      ) : (
        <>
          <span className={cx('recDot', styles.dot)} />
          <span className={styles.elapsed} data-qa="voice-elapsed">
            {voiceTime(elapsed)}
            {remaining <= 10_000 && ` · ${t('voice.remaining', { sure: voiceTime(remaining) })}`}
          </span>
          <div className={styles.levels}>
            {bars.map((b, i) => (
              <span key={i} className={styles.level} style={{ height: `${Math.max(4, (b / 100) * 24)}px` }} />
            ))}
          </div>
          <span
            {...buttonProps(() => finish('stop'), t('voice.stopRecording'))}
            title={t('voice.stopRecording')}
            data-qa="voice-stop"
            className={styles.stop}
          >
            <Square size={13} fill="currentColor" />
          </span>
        </>
      )}
    </div>
  );
}
