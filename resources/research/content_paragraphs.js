// The paragraphs of the page's main region, without navigation, ads and pop-ups. Called with the
// container hint as its argument, so the hint reaches the selector only through CSS.escape and
// never becomes script text.
function(hint) {
    var query = 'main, article, [role="main"]';
    if (hint) query += ', .' + CSS.escape(hint) + ', #' + CSS.escape(hint);
    var el = document.querySelector(query) || document.body;
    var clone = el.cloneNode(true);
    clone.querySelectorAll('script,style,nav,footer,header,iframe,aside,.ad,.ads,.sidebar,[class*=cookie],[class*=consent],[class*=popup]')
        .forEach(function(e) { e.remove(); });
    var clean = function(text) { return (text || '').replace(/[ \t]+/g, ' ').trim(); };
    var paragraphs = [];
    clone.querySelectorAll('p, li, h1, h2, h3, h4, tr, blockquote, [class*=card], [class*=item]').forEach(function(e) {
        var text = clean(e.innerText);
        if (text.length > 20) paragraphs.push(text);
    });
    if (paragraphs.length === 0) {
        clean(clone.innerText).split(/\n{2,}/).forEach(function(piece) {
            var text = piece.trim();
            if (text.length > 20) paragraphs.push(text);
        });
    }
    return JSON.stringify({title: document.title, url: location.href, paragraphs: paragraphs});
}
