# The links a page's tags carry, found independently of the scanner with
# Python's html.parser and urljoin over the same tags and attributes.
# Usage: html_links.py PAGE-URL FILE [FILE...]; prints, per file, one line per
# distinct link ("URL") and a line "--" after each file.
import sys
from html.parser import HTMLParser
from urllib.parse import urljoin, urlsplit

PROTOCOLS = {'ftp', 'sftp', 'vftp', 'ssh', 'scp', 'webdav', 'webdavs', 's3', 'amazons3', 'cf', 'gs',
             'http', 'https', 'file', 'varnlode'}
LINK_TAGS = {'img', 'frame', 'embed', 'bgsound', 'link', 'area', 'body'}


def escape(text):
    return ''.join('%%%02X' % b if b < 0x21 or b > 0x7E else chr(b) for b in text.encode('utf-8'))


class Links(HTMLParser):
    def __init__(self, page_url):
        super().__init__(convert_charrefs=True)
        self.base = page_url
        self.local = page_url.lower().startswith('file:')
        self.seen = set()
        self.found = []

    def add(self, value):
        value = value.strip(' \t')
        if not value:
            return
        url = urljoin(self.base, escape(value))
        parts = urlsplit(url)
        # A remote page names network places only: no local files, none of
        # the program's own places.
        if parts.scheme not in PROTOCOLS or (parts.scheme in ('file', 'varnlode') and not self.local):
            return
        path = parts.path or '/'
        # Local links name no other machine and lose their query.
        if parts.scheme == 'file':
            if parts.netloc.lower() not in ('', 'localhost', '127.0.0.1'):
                return
            parts = parts._replace(netloc='', query='')
        if parts.query:
            path += '?' + parts.query
        host = parts.netloc.rpartition('@')[2]
        key = (parts.scheme, host, path)
        if key in self.seen:
            return
        self.seen.add(key)
        self.found.append('%s://%s%s' % (parts.scheme, parts.netloc, path))

    def handle_starttag(self, tag, attrs):
        a = dict((k, v or '') for k, v in attrs)
        if tag in ('a', 'q'):
            for k in ('href', 'cite'):
                if k in a:
                    self.add(a[k])
        elif tag in LINK_TAGS:
            for k in ('src', 'background', 'href', 'cite'):
                if k in a:
                    self.add(a[k])
        elif tag == 'object':
            for k, v in attrs:
                if k in ('data', 'classid', 'codebase', 'usemap'):
                    self.add(v or '')
        elif tag == 'base':
            for k in ('href', 'cite'):
                if a.get(k):
                    self.base = a[k]
        elif tag == 'meta' and a.get('http-equiv', '').upper() == 'REFRESH':
            content = a.get('content', '')
            if ';' in content:
                content = content.split(';', 1)[1]
                if '=' in content:
                    self.add(content.split('=', 1)[1])


for name in sys.argv[2:]:
    with open(name, encoding='utf-8', errors='replace') as f:
        parser = Links(sys.argv[1])
        parser.feed(f.read())
        parser.close()
    for url in parser.found:
        print(url)
    print('--')
