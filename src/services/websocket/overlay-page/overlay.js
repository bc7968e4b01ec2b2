// Overlay page script: connects to the Tracklume overlay server, applies the
// overlay settings and draws the playing tracks as animated cards.
// Everything stays inside this function; the page gets no globals from it.
(function () {
  'use strict';

  // The one remote origin the overlay loads pictures from (QR codes).
  const QR_SERVICE_ORIGIN = 'https://api.qrserver.com';

  const config = window.OVERLAY_CONFIG;
  const container = document.getElementById('tracks-container');
  const statusElement = document.getElementById('connection-status');

  let currentTracks = [];
  // Deck name to its picture, or null for a deck without one, from the last "DECKS_CONFIG".
  let deckImages = new Map();
  let ws = null;
  let reconnectTimeout = null;
  let reconnectAttempts = 0;
  const loadedFonts = new Set();
  const baseReconnectDelay = 1000;
  const maxReconnectDelay = 30000;

  // Cards on their way out: still on the page until their exit ends, but no
  // longer the card of their track.
  const leavingCards = new WeakSet();
  // The track each card shows now, and the element blocks drawn for it, each with
  // what it was drawn from: a block whose source did not change is kept as it is.
  const cardTracks = new WeakMap();
  const cardBlocks = new WeakMap();
  // Picture blocks whose picture failed: out of the card until their source changes.
  const failedBlocks = new WeakSet();
  // The deck picture each badge shows, null for none.
  const badgePictures = new WeakMap();

  // Keys a "CONFIG_UPDATE" may change: those of the settings the server wrote into
  // the configuration script, from its own declaration of them. websocketUrl is
  // left out, so that no message moves the connection.
  const CONFIG_KEYS = Object.keys(config).filter(function (key) { return key !== 'websocketUrl'; });

  const ALLOWED_PICTURE_PREFIXES = ['data:image/', 'data:font/', 'data:application/', 'http://', 'https://'];

  // ---- Connection -------------------------------------------------------

  function connect() {
    if (reconnectTimeout !== null) {
      clearTimeout(reconnectTimeout);
      reconnectTimeout = null;
    }
    try {
      ws = new WebSocket(config.websocketUrl);
    } catch (error) {
      console.error('Failed to create WebSocket:', error);
      updateConnectionStatus(false);
      scheduleReconnect();
      return;
    }
    ws.onopen = function () {
      console.log('Connected to Tracklume');
      reconnectAttempts = 0;
      updateConnectionStatus(true);
      ws.send(JSON.stringify({ type: 'GET_DECKS_CONFIG', payload: {} }));
    };
    ws.onmessage = function (event) {
      try {
        handleMessage(JSON.parse(event.data));
      } catch (error) {
        console.error('Failed to parse message:', error);
      }
    };
    ws.onclose = function () {
      console.log('Disconnected from Tracklume');
      updateConnectionStatus(false);
      scheduleReconnect();
    };
    ws.onerror = function (event) {
      console.error('WebSocket error:', event);
      updateConnectionStatus(false);
    };
  }

  function scheduleReconnect() {
    if (reconnectTimeout !== null) return;
    const delay = Math.min(baseReconnectDelay * Math.pow(2, reconnectAttempts), maxReconnectDelay);
    reconnectAttempts += 1;
    console.log('Reconnecting in ' + delay / 1000 + 's (attempt ' + reconnectAttempts + ')...');
    reconnectTimeout = setTimeout(function () {
      reconnectTimeout = null;
      connect();
    }, delay);
  }

  function updateConnectionStatus(connected) {
    statusElement.className = connected ? 'connected' : 'disconnected';
  }

  // ---- Messages ---------------------------------------------------------

  function isPlainObject(value) {
    return typeof value === 'object' && value !== null && !Array.isArray(value);
  }

  function handleMessage(message) {
    if (!isPlainObject(message)) throw new TypeError('message is not an object');
    const payload = message.payload;
    switch (message.type) {
      case 'PLAYING_UPDATE':
        if (!isPlainObject(payload) || !Array.isArray(payload.tracks)) {
          throw new TypeError('PLAYING_UPDATE payload has no "tracks" list');
        }
        updateTracks(payload.tracks.filter(isPlainObject));
        break;
      case 'CONFIG_UPDATE':
        if (!isPlainObject(payload)) throw new TypeError('CONFIG_UPDATE payload is not an object');
        for (const key of CONFIG_KEYS) {
          if (Object.prototype.hasOwnProperty.call(payload, key)) config[key] = payload[key];
        }
        applyStyles();
        redrawCards();
        break;
      case 'DECKS_CONFIG':
        updateDeckImages(isPlainObject(payload) ? payload.decks : undefined);
        refreshDeckBadges();
        break;
      default:
        break;
    }
  }

  function updateDeckImages(decks) {
    deckImages = new Map();
    if (!Array.isArray(decks)) return;
    for (const deck of decks) {
      if (!isPlainObject(deck)) continue;
      const name = String(deck.name);
      const picture = typeof deck.image === 'string' && deck.image !== '' ? deck.image : null;
      // A later deck of the same name with a picture wins.
      if (picture !== null || !deckImages.has(name)) deckImages.set(name, picture);
    }
  }

  // ---- Settings ---------------------------------------------------------

  function hexToRgba(color, opacity) {
    const text = String(color);
    const red = parseInt(text.slice(1, 3), 16);
    const green = parseInt(text.slice(3, 5), 16);
    const blue = parseInt(text.slice(5, 7), 16);
    return 'rgba(' + red + ', ' + green + ', ' + blue + ', ' + opacity / 100 + ')';
  }

  // Removes what could end a quoted CSS value or start another rule.
  function sanitizeCssValue(text) {
    return String(text).replace(/['";{}\\\u0000-\u001f\u007f]/g, '');
  }

  // A CSS string between double quotes; escapes keep any text inside it.
  function cssString(text) {
    return '"' + String(text).replace(/[\\"\u0000-\u001f\u007f]/g, function (c) {
      return '\\' + c.charCodeAt(0).toString(16) + ' ';
    }) + '"';
  }

  function fontFamilyName(fileName) {
    return sanitizeCssValue(String(fileName).replace(/\.[^/.]+$/, '').replace(/[-_]/g, ' '));
  }

  function getFontFamily(value) {
    if (value === undefined || value === null || value === '') return 'sans-serif';
    const text = String(value);
    if (text.startsWith('custom:')) return "'" + fontFamilyName(text.slice('custom:'.length)) + "'";
    return text;
  }

  function getFormatFromFilename(fileName) {
    const dot = fileName.lastIndexOf('.');
    const extension = dot >= 0 ? fileName.slice(dot + 1).toLowerCase() : '';
    switch (extension) {
      case 'otf': return 'opentype';
      case 'woff': return 'woff';
      case 'woff2': return 'woff2';
      default: return 'truetype';
    }
  }

  function loadCustomFont(fileName, dataUrl) {
    if (loadedFonts.has(fileName) || typeof dataUrl !== 'string') return;
    const family = fontFamilyName(fileName);
    const style = document.createElement('style');
    style.textContent =
      "@font-face { font-family: '" + family + "'; " +
      'src: url(' + cssString(dataUrl) + ") format('" + getFormatFromFilename(fileName) + "'); " +
      'font-weight: normal; font-style: normal; }';
    document.head.appendChild(style);
    loadedFonts.add(fileName);
    console.log('Loaded custom font:', family);
  }

  function px(value) {
    return value + 'px';
  }

  function applyStyles() {
    const root = document.documentElement.style;
    const opacity = config.backgroundOpacity === undefined ? 70 : config.backgroundOpacity;
    root.setProperty('--overlay-bg', hexToRgba(config.backgroundColor || '#000000', opacity));
    root.setProperty('--text-color', config.textColor);
    root.setProperty('--font-family', config.fontFamily);
    root.setProperty('--font-size', px(config.fontSize));
    root.setProperty('--title-font-family', getFontFamily(config.titleFontFamily));
    root.setProperty('--title-font-size', px(config.titleFontSize || config.fontSize));
    root.setProperty('--title-color', config.titleColor || config.textColor);
    root.setProperty('--title-stroke-color', config.titleStrokeColor || 'transparent');
    root.setProperty('--title-font-style', config.titleItalic === true ? 'italic' : 'normal');
    root.setProperty('--artist-font-family', getFontFamily(config.artistFontFamily));
    root.setProperty('--artist-font-size', px(config.artistFontSize || Math.round(config.fontSize * 0.85)));
    root.setProperty('--artist-color', config.artistColor || '#cccccc');
    root.setProperty('--artist-stroke-color', config.artistStrokeColor || 'transparent');
    root.setProperty('--artist-font-style', config.artistItalic === true ? 'italic' : 'normal');
    root.setProperty('--element-size', px(config.elementSize));
    root.setProperty('--animation-duration', config.animationDuration + 'ms');
    root.setProperty('--track-padding-top', px(config.paddingTop ?? 8));
    root.setProperty('--track-padding-bottom', px(config.paddingBottom ?? 8));
    root.setProperty('--track-padding-left', px(config.paddingLeft ?? 12));
    root.setProperty('--track-padding-right', px(config.paddingRight ?? 12));
    root.setProperty('--track-border-tl', px(config.borderTopLeftRadius ?? 4));
    root.setProperty('--track-border-tr', px(config.borderTopRightRadius ?? 4));
    root.setProperty('--track-border-bl', px(config.borderBottomLeftRadius ?? 4));
    root.setProperty('--track-border-br', px(config.borderBottomRightRadius ?? 4));
    root.setProperty('--deck-badge-icon-color', config.deckBadgeIconColor || '#ffffff');
    root.setProperty('--deck-badge-text-color', config.deckBadgeTextColor || '#ffffff');

    if (isPlainObject(config.customFonts)) {
      for (const fileName of Object.keys(config.customFonts)) {
        loadCustomFont(fileName, config.customFonts[fileName]);
      }
    }
    container.classList.toggle('align-right', config.textAlign === 'right');
    container.classList.toggle('stack-up', config.stackDirection === 'up');
  }

  // ---- Cards ------------------------------------------------------------

  function sanitizeImageUrl(url) {
    if (typeof url !== 'string') return null;
    return ALLOWED_PICTURE_PREFIXES.some(function (prefix) { return url.startsWith(prefix); }) ? url : null;
  }

  function generateQRCode(url) {
    return QR_SERVICE_ORIGIN + '/v1/create-qr-code/?size=200x200&data=' + encodeURIComponent(url);
  }

  function textBlock(className, text) {
    const element = document.createElement('div');
    element.className = className;
    element.textContent = textOf(text);
    return element;
  }

  // The badge's icon and name, each changed only when it differs from what is shown. A
  // name that no deck has keeps the icon shown: while the DJ renames a deck, the decks and
  // the playing tracks arrive with the names of different keystrokes, and the icon must
  // not blink on stream meanwhile.
  function buildDeckBadgeContent(badge, deckName) {
    const shown = badgePictures.has(badge) ? badgePictures.get(badge) : null;
    const picture = deckImages.has(deckName) ? sanitizeImageUrl(deckImages.get(deckName)) : shown;
    let name = badge.querySelector('.deck-badge-name');
    if (name === null) {
      name = document.createElement('span');
      name.className = 'deck-badge-name';
      badge.appendChild(name);
    }
    if (name.textContent !== deckName) name.textContent = deckName;
    if (badgePictures.has(badge) && picture === shown) return;
    badgePictures.set(badge, picture);
    const oldIcon = badge.querySelector('.deck-badge-icon');
    if (oldIcon !== null) oldIcon.remove();
    if (picture !== null) {
      const icon = document.createElement('span');
      icon.className = 'deck-badge-icon';
      const mask = 'url(' + cssString(picture) + ')';
      icon.style.setProperty('-webkit-mask-image', mask);
      icon.style.setProperty('mask-image', mask);
      badge.insertBefore(icon, name);
    }
  }

  function createTrackElement(track) {
    const card = document.createElement('div');
    card.className = 'track';
    card.dataset.id = String(track.id);

    const text = document.createElement('div');
    text.className = 'track-text';
    text.appendChild(textBlock('track-title', track.title));
    text.appendChild(textBlock('track-artist', track.artist));
    card.appendChild(text);

    const elements = document.createElement('div');
    elements.className = 'track-elements';
    card.appendChild(elements);
    cardTracks.set(card, track);
    cardBlocks.set(card, {});
    drawCardElements(card);
    return card;
  }

  function elementBlock(className, child) {
    const block = document.createElement('div');
    block.className = 'track-element ' + className;
    block.appendChild(child);
    return block;
  }

  // A picture that does not load (a service out of reach, a broken file) takes its
  // block out of the card, which then lays out as without it: never the browser's
  // broken-image sign on stream. While it loads, its square stays, empty.
  function pictureBlock(className, source, alt) {
    const image = document.createElement('img');
    const block = elementBlock(className, image);
    block.classList.add('loading');
    image.addEventListener('load', function () {
      block.classList.remove('loading');
    });
    image.addEventListener('error', function () {
      failedBlocks.add(block);
      block.remove();
    });
    image.src = source;
    image.alt = alt;
    return block;
  }

  function deckBadgeBlock(deckName) {
    const badge = document.createElement('div');
    badge.className = 'track-element deck-badge';
    buildDeckBadgeContent(badge, deckName);
    return badge;
  }

  function textOf(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  // What each element block of a card is drawn from under the current settings; null
  // when the card has no such block.
  function elementSources(track) {
    const picture = sanitizeImageUrl(track.image);
    const link = typeof track.qrCodeUrl === 'string' && track.qrCodeUrl !== '' ? track.qrCodeUrl : null;
    return {
      image: config.showImage === true && picture !== null ? picture : null,
      badge: config.showDeckBadge === true && track.deckName ? String(track.deckName) : null,
      qr: config.showQrCode === true && link !== null ? link : null,
    };
  }

  const BLOCK_MAKERS = {
    image: function (picture) { return pictureBlock('image', picture, ''); },
    badge: deckBadgeBlock,
    qr: function (link) { return pictureBlock('qr-code', generateQRCode(link), 'QR'); },
  };

  // The classes and element blocks of a card, from its track and the settings. A block
  // is made again only when what it shows changed, and the page is touched only where
  // the card differs: a colour slider being dragged, or a title corrected on air,
  // reloads no picture and redraws no badge.
  function drawCardElements(card) {
    const track = cardTracks.get(card);
    card.classList.toggle('elements-left', config.elementsPosition === 'left');
    card.classList.toggle('text-right', config.textAlign === 'right');

    const sources = elementSources(track);
    const drawn = cardBlocks.get(card);
    const wanted = [];
    for (const kind of ['image', 'badge', 'qr']) {
      const source = sources[kind];
      if (source === null) {
        delete drawn[kind];
        continue;
      }
      if (kind === 'badge' && drawn.badge && drawn.badge.source !== source) {
        // A deck renamed, or the track moved to another deck: the badge is redrawn in place.
        buildDeckBadgeContent(drawn.badge.block, source);
        drawn.badge.source = source;
      } else if (!drawn[kind] || drawn[kind].source !== source) {
        drawn[kind] = { source: source, block: BLOCK_MAKERS[kind](source) };
      }
      if (!failedBlocks.has(drawn[kind].block)) wanted.push(drawn[kind].block);
    }
    // Blocks that go leave first, so that the ones that stay are never moved.
    const elements = card.querySelector('.track-elements');
    for (const block of Array.from(elements.children)) {
      if (!wanted.includes(block)) block.remove();
    }
    wanted.forEach(function (block, index) {
      if (elements.children[index] !== block) elements.insertBefore(block, elements.children[index] || null);
    });
  }

  function setText(element, value) {
    const text = textOf(value);
    if (element.textContent !== text) element.textContent = text;
  }

  // A track that stays shows what it is now: a title or artist corrected on air, a new
  // picture, link or deck. The card keeps its place and is not animated again.
  function updateCard(card, track) {
    cardTracks.set(card, track);
    setText(card.querySelector('.track-title'), track.title);
    setText(card.querySelector('.track-artist'), track.artist);
    drawCardElements(card);
  }

  // Settings reach the cards already on the page; leaving cards go as they are.
  function redrawCards() {
    for (const card of container.children) {
      if (!leavingCards.has(card) && cardTracks.has(card)) drawCardElements(card);
    }
  }

  function findTrackElement(id) {
    const key = String(id);
    for (const child of container.children) {
      if (child.dataset.id === key && !leavingCards.has(child)) return child;
    }
    return null;
  }

  // The badges follow the decks' pictures, under the deck name each card shows.
  function refreshDeckBadges() {
    for (const card of container.children) {
      if (leavingCards.has(card)) continue;
      const badge = cardBlocks.has(card) ? cardBlocks.get(card).badge : undefined;
      if (badge) buildDeckBadgeContent(badge.block, badge.source);
    }
  }

  // Only "fade" and "slide" have classes; any other value animates nothing.
  function animationName() {
    return config.animation === 'fade' || config.animation === 'slide' ? config.animation : null;
  }

  function durationMs() {
    const value = Number(config.animationDuration);
    return Number.isFinite(value) && value > 0 ? value : 0;
  }

  function animateEnter(card) {
    const name = animationName();
    if (name === null) return;
    const duration = durationMs();
    card.classList.add(name + '-enter');
    void card.offsetHeight;
    // Give the streaming software time to paint the initial state first.
    setTimeout(function () {
      void card.offsetHeight;
      card.classList.add(name + '-enter-active');
      card.classList.remove(name + '-enter');
      setTimeout(function () {
        card.classList.remove(name + '-enter-active');
      }, duration);
    }, 100);
  }

  function animateExit(card) {
    const name = animationName();
    if (name === null) {
      card.remove();
      return;
    }
    card.classList.add(name + '-exit');
    void card.offsetHeight;
    card.classList.add(name + '-exit-active');
    card.classList.remove(name + '-exit');
    setTimeout(function () {
      card.remove();
    }, durationMs());
  }

  function updateTracks(tracks) {
    const newIds = new Set(tracks.map(function (track) { return String(track.id); }));
    const currentIds = new Set(currentTracks.map(function (track) { return String(track.id); }));

    const staying = [];
    for (const track of currentTracks) {
      if (!newIds.has(String(track.id))) continue;
      const card = findTrackElement(track.id);
      if (card) staying.push({ card: card, first: card.getBoundingClientRect() });
    }
    // Measured first, drawn after: a card whose texts changed may change size.
    for (const track of tracks) {
      if (!currentIds.has(String(track.id))) continue;
      const card = findTrackElement(track.id);
      if (card) updateCard(card, track);
    }

    // Measure every leaving card before fixing any, since fixing one moves the rest.
    const leaving = [];
    for (const track of currentTracks) {
      if (newIds.has(String(track.id))) continue;
      const card = findTrackElement(track.id);
      if (!card) continue;
      leavingCards.add(card);
      leaving.push({ card: card, top: card.offsetTop, left: card.offsetLeft, width: card.offsetWidth });
    }
    for (const entry of leaving) {
      entry.card.style.position = 'absolute';
      entry.card.style.top = px(entry.top);
      entry.card.style.left = px(entry.left);
      entry.card.style.width = px(entry.width);
      animateExit(entry.card);
    }

    for (const track of tracks) {
      if (currentIds.has(String(track.id))) continue;
      const card = createTrackElement(track);
      if (config.stackDirection === 'up') {
        container.insertBefore(card, container.firstChild);
      } else {
        container.appendChild(card);
      }
      animateEnter(card);
    }

    if (animationName() !== null && staying.length > 0) {
      const duration = durationMs();
      requestAnimationFrame(function () {
        const moved = [];
        for (const entry of staying) {
          const last = entry.card.getBoundingClientRect();
          const dx = entry.first.left - last.left;
          const dy = entry.first.top - last.top;
          if (dx === 0 && dy === 0) continue;
          entry.card.style.transition = 'none';
          entry.card.style.transform = 'translate(' + dx + 'px, ' + dy + 'px)';
          moved.push(entry.card);
        }
        if (moved.length === 0) return;
        requestAnimationFrame(function () {
          for (const card of moved) {
            card.style.transition = 'transform ' + duration + 'ms ease';
            card.style.transform = '';
            setTimeout(function () {
              card.style.transition = '';
            }, duration);
          }
        });
      });
    }

    currentTracks = tracks;
  }

  // ---- Start ------------------------------------------------------------

  applyStyles();
  connect();
})();
