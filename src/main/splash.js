// Opening screen of window main: the mark draws itself, then the screen fades away.
// Shown once per origin and launch, on the platform's own host and its subdomains.
// The build fills in the platform host; it runs before the page's own scripts.
(function () {
  try {
    if (!/^(?:.+\.)?@KIVO_PLATFORM_HOST_PATTERN@$/.test(location.hostname)) return;
    if (sessionStorage.getItem('kivo-splash')) return;
    sessionStorage.setItem('kivo-splash', '1');
  } catch (e) {
    return;
  }

  var el = document.createElement('div');
  el.id = 'kivo-splash';
  el.setAttribute('aria-hidden', 'true');
  el.style.cssText =
    'position:fixed;inset:0;z-index:2147483647;display:flex;flex-direction:column;' +
    'align-items:center;justify-content:center;gap:18px;background:#0B302D;' +
    'transition:opacity .45s ease;font:600 15px/1.2 system-ui,\'Segoe UI\',sans-serif;' +
    'letter-spacing:.2em;color:#F4EFE6';
  // The style block applies to the whole document, so every rule is kept under the id.
  el.innerHTML =
    '<svg xmlns="http://www.w3.org/2000/svg" width="132" height="132" viewBox="0 0 512 512">' +
    '<style>' +
    '#kivo-splash .kr{fill:none;stroke-width:24;stroke-linecap:round;stroke-linejoin:round;' +
    'stroke-dasharray:1;stroke-dashoffset:1;' +
    'animation:kivo-splash-draw 1.6s cubic-bezier(.6,0,.3,1) both}' +
    '#kivo-splash .kr2{animation-delay:.25s}' +
    '#kivo-splash .ks{transform-box:fill-box;transform-origin:center;opacity:0;' +
    'animation:kivo-splash-pop .35s ease-out both}' +
    '#kivo-splash .ks1{animation-delay:.75s}#kivo-splash .ks2{animation-delay:.85s}' +
    '#kivo-splash .ks3{animation-delay:.95s}#kivo-splash .ks4{animation-delay:1.05s}' +
    '@keyframes kivo-splash-draw{from{stroke-dashoffset:1}to{stroke-dashoffset:0}}' +
    '@keyframes kivo-splash-pop{from{opacity:0;transform:scale(.4)}to{opacity:1;transform:scale(1)}}' +
    '@media (prefers-reduced-motion:reduce){' +
    '#kivo-splash .kr,#kivo-splash .ks{animation:none;stroke-dashoffset:0;opacity:1;transform:none}}' +
    '</style>' +
    '<rect width="512" height="512" rx="112" fill="#0B302D"/>' +
    '<g transform="translate(256 262) scale(1.45) translate(-256 -231)">' +
    '<path class="kr" pathLength="1" stroke="#C8653A" d="M141.5 341V190L256 121L370.5 190V341"/>' +
    '<path class="kr kr2" pathLength="1" stroke="#F4EFE6" d="M184 341V214L256 171L328 214V341"/>' +
    '<rect class="ks ks1" x="224" y="261" width="29" height="29" rx="4" fill="#D9A441"/>' +
    '<rect class="ks ks2" x="259" y="261" width="29" height="29" rx="4" fill="#D9A441"/>' +
    '<rect class="ks ks3" x="224" y="296" width="29" height="29" rx="4" fill="#D9A441"/>' +
    '<rect class="ks ks4" x="259" y="296" width="29" height="29" rx="4" fill="#D9A441"/>' +
    '</g></svg>' +
    '<div style="opacity:.85">Kivo</div>';

  // Beside the body, never inside it: the page's own code works inside the body.
  if (document.documentElement) {
    document.documentElement.appendChild(el);
  } else {
    var observer = new MutationObserver(function () {
      if (!document.documentElement) return;
      observer.disconnect();
      document.documentElement.appendChild(el);
    });
    observer.observe(document, { childList: true });
  }

  var t0 = Date.now();
  var hiding = false;
  function hide() {
    if (hiding) return;
    hiding = true;
    setTimeout(function () {
      el.style.opacity = '0';
      setTimeout(function () {
        el.remove();
      }, 500);
    }, Math.max(0, 1800 - (Date.now() - t0)));
  }
  if (document.readyState === 'complete') hide();
  else window.addEventListener('load', hide);
  setTimeout(hide, 6000);
})();
