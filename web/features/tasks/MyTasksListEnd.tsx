// The end of the tasks tab's list: the space under the last group and "Yükleniyor…" while a
// further page loads.
import { useTranslation } from 'react-i18next';
import { colourVars } from '../../ui/theme';
import { LIST_BOTTOM } from './myTaskRows';
import { column } from './taskStyles';

/** Under the last row: the space the groups leave, "Yükleniyor…" while a further page loads. */
export function MyTasksListEnd(props: { context?: { trailing: number; loading: boolean } }) {
  const { t } = useTranslation('common');
  const { trailing = 0, loading = false } = props.context ?? {};
  return (
    <div style={{ ...column, padding: `${trailing}px 24px ${LIST_BOTTOM}px` }}>
      {loading && (
        <div style={{ textAlign: 'center', padding: 10, color: colourVars.text2, fontSize: 12 }}>{t('loading')}</div>
      )}
    </div>
  );
}
