// The device menu of the call windows (microphone, speaker and, in video calls, camera) and
// whether this window can offer screen sharing.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Check } from 'lucide-react';
import { invoke } from '../../../platform/native';
import { emitAll } from '../../../platform/windows';
import { buttonProps, isMacPlatform, cx } from '../../../ui/components';
import { DEVICE_KEYS } from '../media/capture';
import type { CallView } from './callWindowKit';
import styles from './devices.module.css';

export interface DeviceSection {
  titleKey: 'device.micSection' | 'device.speakerSection' | 'device.cameraSection';
  cmd: 'set-mic' | 'set-out' | 'set-cam';
  storageKey: string;
  privacyTarget: 'microphone' | 'camera';
  entries: Array<{ deviceId: string; label: string }>;
  /** Devices of this kind exist but none has a label: the page may not see them. */
  noPermission: boolean;
  /** The entry shown as chosen: the stored device, else the first entry. */
  markedId: string | null;
}

const SECTIONS = [
  {
    kind: 'audioinput',
    titleKey: 'device.micSection',
    cmd: 'set-mic',
    storageKey: DEVICE_KEYS.audio,
    privacyTarget: 'microphone',
  },
  {
    kind: 'audiooutput',
    titleKey: 'device.speakerSection',
    cmd: 'set-out',
    storageKey: DEVICE_KEYS.output,
    privacyTarget: 'microphone',
  },
  {
    kind: 'videoinput',
    titleKey: 'device.cameraSection',
    cmd: 'set-cam',
    storageKey: DEVICE_KEYS.video,
    privacyTarget: 'camera',
  },
] as const;

/** The menu's sections from one device listing; the camera only for video calls. */
export function deviceSections(
  devices: ReadonlyArray<Pick<MediaDeviceInfo, 'kind' | 'deviceId' | 'label'>>,
  video: boolean,
  stored: (key: string) => string | null,
): DeviceSection[] {
  return SECTIONS.filter((s) => video || s.kind !== 'videoinput').map(({ kind, ...s }) => {
    const ofKind = devices.filter((d) => d.kind === kind);
    const entries = ofKind.filter((d) => d.deviceId && d.label).map((d) => ({ deviceId: d.deviceId, label: d.label }));
    const saved = stored(s.storageKey);
    return {
      ...s,
      entries,
      noPermission: ofKind.length > 0 && ofKind.every((d) => !d.label),
      markedId: saved ?? entries[0]?.deviceId ?? null,
    };
  });
}

function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Stores the chosen device and tells the media owner to switch to it. */
export function pickDevice(section: Pick<DeviceSection, 'cmd' | 'storageKey'>, deviceId: string): void {
  try {
    localStorage.setItem(section.storageKey, deviceId);
  } catch {
    // the choice still applies to this call
  }
  emitAll('media:cmd', { cmd: section.cmd, deviceId });
}

/** The menu opened from the microphone button's arrow; a click outside closes it. */
export function DeviceMenu(props: { video: boolean; onClose: () => void; maxHeight?: number | string }) {
  const { t, i18n } = useTranslation('calls');
  const [sections, setSections] = useState<DeviceSection[] | null>(null);
  const [, setPicked] = useState(0);
  const box = useRef<HTMLDivElement | null>(null);
  const { video, onClose } = props;
  useEffect(() => {
    let alive = true;
    const list = navigator.mediaDevices?.enumerateDevices?.() ?? Promise.resolve([]);
    list
      .catch(() => [] as MediaDeviceInfo[])
      .then((devices) => alive && setSections(deviceSections(devices, video, readStored)));
    return () => {
      alive = false;
    };
  }, [video]);
  useEffect(() => {
    const outside = (event: PointerEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) onClose();
    };
    document.addEventListener('pointerdown', outside, true);
    return () => document.removeEventListener('pointerdown', outside, true);
  }, [onClose]);
  const choose = (section: DeviceSection, deviceId: string) => {
    pickDevice(section, deviceId);
    section.markedId = deviceId;
    setPicked((n) => n + 1);
  };
  return (
    <div ref={box} data-testid="call-device-menu" className={styles.menu} style={{ maxHeight: props.maxHeight ?? 260 }}>
      {(sections ?? []).map((section) => (
        <div key={section.cmd} data-section={section.cmd} className={styles.section}>
          <div className={styles.sectionTitle}>{t(section.titleKey).toLocaleUpperCase(i18n.language)}</div>
          {section.entries.length === 0 ? (
            section.noPermission ? (
              <div
                {...buttonProps(
                  () => void invoke('open_privacy_settings', { target: section.privacyTarget }).catch(() => {}),
                  t('device.noPermission'),
                )}
                className={styles.noPermission}
              >
                {t('device.noPermission')}
              </div>
            ) : (
              <div className={styles.notFound}>{t('device.notFound')}</div>
            )
          ) : (
            section.entries.map((entry) => (
              <div
                key={entry.deviceId}
                {...buttonProps(() => choose(section, entry.deviceId), entry.label)}
                data-marked={entry.deviceId === section.markedId ? '1' : '0'}

                className={cx('callMenuRow', styles.row)}
              >
                <span className={styles.mark}>{entry.deviceId === section.markedId && <Check size={13} />}</span>
                <span className={styles.label}>{entry.label}</span>
              </div>
            ))
          )}
        </div>
      ))}
    </div>
  );
}

// ---- screen sharing ---------------------------------------------------------------------------

let capability: Promise<boolean> | null = null;

/** Whether this window can share the screen: display capture, and on a Mac the native go-ahead. */
export function screenShareCapable(): Promise<boolean> {
  capability ??= (async () => {
    if (typeof navigator.mediaDevices?.getDisplayMedia !== 'function') return false;
    if (!isMacPlatform()) return true;
    return (await invoke('screen_share_ready').catch(() => false)) === true;
  })();
  return capability;
}

/** Forgets the computed capability, as a new page would. */
export function resetScreenShareCapableForTesting(): void {
  capability = null;
}

/** The screen-share capability of this window, computed once; false until known. */
export function useScreenShareCapable(): boolean {
  const [capable, setCapable] = useState(false);
  useEffect(() => {
    let alive = true;
    void screenShareCapable().then((v) => alive && setCapable(v));
    return () => {
      alive = false;
    };
  }, []);
  return capable;
}

export type ScreenShareButton = 'hidden' | 'locked' | 'enabled';

/** How the screen-share button shows for the call. */
export function screenShareButtonState(
  capable: boolean,
  call: Pick<CallView, 'phase' | 'screenSharePolicy'>,
): ScreenShareButton {
  if (!capable || call.phase !== 'active') return 'hidden';
  return call.screenSharePolicy === 'disabled' ? 'locked' : 'enabled';
}
