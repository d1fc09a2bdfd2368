// A task after the next frame is drawn: a message posted from the frame's
// animation callback is handled once the frame is painted.
export function afterPaint(run: () => void): void {
  if (typeof requestAnimationFrame !== "function" || typeof MessageChannel !== "function")
    return void setTimeout(run, 0);
  requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      run();
    };
    channel.port2.postMessage(null);
  });
}
