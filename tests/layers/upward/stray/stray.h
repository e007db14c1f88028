// A folder the layer list forgets.
