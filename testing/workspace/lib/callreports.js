// The call quality reports the clients sent (`call:report`), for tests: each with the size of its
// JSON text, so a test can check what reached the server against the client's size cap.

/** The control routes that read the stored call reports. */
export function callReportRoutes(server) {
  const { ws } = server;
  return {
    // ?callId= and ?userId= narrow the list; bytes is the UTF-8 length of the report's JSON text.
    'GET /calls/reports': (b, p, q) => ({
      items: ws.reports
        .filter((r) => (!q.callId || r.report?.callId === q.callId) && (!q.userId || r.userId === q.userId))
        .map((r) => ({ ...r, bytes: Buffer.byteLength(JSON.stringify(r.report ?? null), 'utf8') })),
    }),
  };
}
