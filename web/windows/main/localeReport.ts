// The device-locale report: the server hears the interface language whenever it changes.
import { useEffect, useRef } from 'react';
import { i18n } from '../../i18n';
import { api } from '../../session';
import { getState } from '../../store';

const ignore = () => {};

/** Tells the server the interface language whenever it changes while signed in; failures ignored. */
export function useDeviceLocaleReport(): void {
  const reported = useRef(i18n.language);
  useEffect(() => {
    const onChange = (language: string) => {
      if (!getState().authed || language === reported.current) return;
      reported.current = language;
      api.updateDeviceLocale(language).catch(ignore);
    };
    i18n.on('languageChanged', onChange);
    return () => i18n.off('languageChanged', onChange);
  }, []);
}
