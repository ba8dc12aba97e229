// The invite page: hands the link to the installed app, once on its own and on every press.
const match = /^\/j\/([abcdefghjkmnpqrstuvwxyz23456789]{10})\/?$/.exec(location.pathname);
const link = document.getElementById('open-app');
if (match) {
  const target = `quelma://j/${match[1]}`;
  link.href = target;
  // One automatic try; the browser asks first or does nothing when no app takes the link.
  window.setTimeout(() => {
    window.location.href = target;
  }, 300);
} else {
  link.hidden = true;
  document.getElementById('message').textContent = 'This link is not valid.';
}
