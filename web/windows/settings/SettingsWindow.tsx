// The root of the `settings` window.
import { SettingsView, type LegalSupport } from '../../features/settings';
import { useTheme } from '../../ui/theme';
import { LegalText } from '../login/legal';
import { legalDocOrder } from '../login/legalDocuments';

export function SettingsWindow() {
  const theme = useTheme().t;
  const legal: LegalSupport = {
    render: (content) => <LegalText theme={theme} content={content} size="md" />,
    order: legalDocOrder,
  };
  return <SettingsView legal={legal} />;
}
