// What the overlay page sends and shows for one analysis; no DOM here.

const UNKNOWN = 'Unknown';

// The window under the crop, unless the lookup could not name it.
export function chooseWindow(answer, fallback) {
  if (answer && typeof answer.app_name === 'string' && answer.app_name !== '' && answer.app_name !== UNKNOWN) {
    return answer;
  }
  return fallback ?? null;
}

export function analyzeRequest(capture, windowInfo, language) {
  return {
    base64_image: capture.base64_image,
    app_name: windowInfo ? windowInfo.app_name : UNKNOWN,
    window_title: windowInfo ? windowInfo.title : UNKNOWN,
    user_question: null,
    language: language ? language : null,
  };
}

// Id and timestamp both come from the one moment the answer completed.
export function historyEntry(nowMs, request, fullText) {
  return {
    id: String(nowMs),
    timestamp: new Date(nowMs).toISOString(),
    app_name: request.app_name,
    window_title: request.window_title,
    result_text: fullText,
    screenshot_base64: request.base64_image,
  };
}

export function contextLine(windowInfo) {
  return windowInfo ? `${windowInfo.app_name} — ${windowInfo.title}` : '';
}

const ERROR_COLOR = '#f87171';

// The notice for a failure text: a coloured first line and an optional second.
export function noticeFor(text) {
  const message = typeof text === 'string' ? text : String(text);
  if (message.includes('PRIVACY_BLOCKED')) {
    return {
      title: '🔒 Privacy Protected Area',
      color: '#a78bfa',
      detail: 'Quorvane does not analyze password managers or sensitive apps.',
    };
  }
  if (message.includes('NOT_SIGNED_IN')) {
    return { title: '⚠ Signed out.', color: ERROR_COLOR, detail: 'Open Quorvane and sign in again.' };
  }
  if (message.includes('No API key')) {
    return {
      title: '⚠ No API key configured.',
      color: ERROR_COLOR,
      detail: 'Open Quorvane and save your Anthropic API key first.',
    };
  }
  return { title: `Error: ${message}`, color: ERROR_COLOR, detail: null };
}
