// The AI overview block's text when it is longer than 100 characters, else ''.
(function(){var el=document.querySelector('div#m-x-content');if(el&&el.innerText.length>100)return el.innerText.substring(0,3000);return '';})()
